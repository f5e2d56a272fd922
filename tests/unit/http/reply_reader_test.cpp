// The reply reader: the byte limit, Brotli decoding, the final response's
// encoding.

#include "http/reply_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "brotli.h"

namespace orvane::http {
namespace {

// A reader of a Brotli-marked response with byte limit |limit|.
ReplyReader BrotliReader(size_t limit) {
  ReplyReader reader(limit);
  reader.Header("HTTP/1.1 200 OK\r\n");
  reader.Header("Content-Encoding: br\r\n");
  reader.Header("\r\n");
  return reader;
}

TEST(ReplyReader, PlainBodyIsKeptUpToTheLimitExactly) {
  ReplyReader reader(10);
  EXPECT_TRUE(reader.Body("12345"));
  EXPECT_TRUE(reader.Body("67890"));
  EXPECT_EQ(reader.error(), std::nullopt);
  EXPECT_FALSE(reader.Body("x"));
  EXPECT_EQ(reader.error(), "reply body larger than 10 bytes");
  EXPECT_EQ(reader.body(), "1234567890");
  EXPECT_FALSE(reader.Body("y"));  // stays stopped
}

TEST(ReplyReader, DecodedBodyCountsAgainstTheLimit) {
  const std::string text(5000, 'a');
  const std::string compressed = mock::BrotliCompress(text).value();
  {
    ReplyReader reader = BrotliReader(text.size());
    EXPECT_TRUE(reader.Body(compressed));
    reader.Finish();
    EXPECT_EQ(reader.error(), std::nullopt);
    EXPECT_EQ(reader.TakeBody(), text);
  }
  {
    ReplyReader reader = BrotliReader(text.size() - 1);
    EXPECT_FALSE(reader.Body(compressed));
    EXPECT_EQ(reader.error(), "reply body larger than 4999 bytes");
  }
}

// A bomb stops at the limit, and the kept body never got room beyond it.
TEST(ReplyReader, BombStopsAtTheLimitWithoutRoomBeyond) {
  const size_t limit = (size_t{1} << 20) + 100000;  // past a doubling, short of the next
  const std::string bomb = mock::BrotliCompress(std::string(size_t{64} << 20, ' ')).value();
  ReplyReader reader = BrotliReader(limit);
  bool going = true;
  for (size_t at = 0; going && at < bomb.size(); at += 16) {
    going = reader.Body(std::string_view(bomb).substr(at, 16));
  }
  EXPECT_FALSE(going);
  EXPECT_EQ(reader.error(), "reply body larger than " + std::to_string(limit) + " bytes");
  // Decoding goes in steps of 16 KiB: the last one did not fit.
  EXPECT_LE(reader.body().size(), limit);
  EXPECT_GT(reader.body().size() + 16384, limit);
  EXPECT_LE(reader.body().capacity(), limit);
}

TEST(ReplyReader, OnlyTheFinalResponsesEncodingCounts) {
  ReplyReader reader;
  reader.Header("HTTP/1.1 100 Continue\r\n");
  reader.Header("Content-Encoding: br\r\n");
  reader.Header("HTTP/1.1 200 OK\r\n");
  reader.Header("Content-Type: application/json\r\n");
  EXPECT_TRUE(reader.Body("plain"));
  reader.Finish();
  EXPECT_EQ(reader.error(), std::nullopt);
  EXPECT_EQ(reader.body(), "plain");
}

}  // namespace
}  // namespace orvane::http
