// The HTTP exchange's parts in-process: the origin rule for redirects, the
// reply reader's limit and decoding, and the exchange's time limit.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brotli.h"
#include "http/exchange.h"
#include "http/reply_reader.h"
#include "http/url.h"
#include "support/stub_openapi.h"

namespace orvane::http {
namespace {

TEST(SameOrigin, SchemeHostAndPortDecide) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://api.example/x", "http://api.example/y?q=1", true},
      {"http://api.example/", "http://api.example:80/", true},
      {"https://api.example/", "https://api.example:443/z", true},
      {"http://API.Example/", "HTTP://api.example/", true},
      {"http://[::1]:80/", "http://[::1]/", true},
      {"http://127.0.0.1:8012/a", "http://127.0.0.1:8012/b", true},
      {"https://api.example/", "http://api.example/", false},
      {"https://api.example:443/", "http://api.example:443/", false},
      {"http://api.example/", "http://api.example:8080/", false},
      {"http://api.example/", "https://api.example:80/", false},
      {"http://api.example/", "http://other.example/", false},
      {"http://api.example/", "http://api.example.other/", false},
      {"http://127.0.0.1:8012/", "http://localhost:8012/", false},
      {"http://127.0.0.1:8012/", "http://127.0.0.1:8013/", false},
      {"http://api.example/", "ftp://api.example/", false},
      {"http://api.example/", "not a url", false},
      {"http://api.example/", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(SameOrigin(c.a, c.b), c.same);
    EXPECT_EQ(SameOrigin(c.b, c.a), c.same);
  }
}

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
  // Two pieces of five bytes fill the limit of 10 without an error. The eleventh byte is refused,
  // and the body keeps what it had.
  EXPECT_FALSE(reader.Body("x"));
  EXPECT_EQ(reader.error(), "reply body larger than 10 bytes");
  EXPECT_EQ(reader.body(), "1234567890");
  EXPECT_FALSE(reader.Body("y"));  // stays stopped
}

TEST(ReplyReader, DecodedBodyCountsAgainstTheLimit) {
  const std::string text(5000, 'a');
  const std::string compressed = mock::BrotliCompress(text).value();
  {
    // The limit is on decoded bytes: 5000 just fit here, and one less fails below, though the
    // compressed input is the same.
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
  // This is 1148576 bytes. A string grown by plain doubling from 1048576 would reserve 2097152,
  // which the capacity check at the end would catch.
  const size_t limit = (size_t{1} << 20) + 100000;  // past a doubling, short of the next
  const std::string bomb = mock::BrotliCompress(std::string(size_t{64} << 20, ' ')).value();
  ReplyReader reader = BrotliReader(limit);
  bool going = true;
  // Small slices let the reader stop in the middle of the input. If it never refused one, the loop
  // would end with going still true and the test would fail.
  for (size_t at = 0; going && at < bomb.size(); at += 16) {
    going = reader.Body(std::string_view(bomb).substr(at, 16));
  }
  EXPECT_FALSE(going);
  EXPECT_EQ(reader.error(), "reply body larger than " + std::to_string(limit) + " bytes");
  // Decoding goes in steps of 16 KiB: the last one did not fit.
  EXPECT_LE(reader.body().size(), limit);
  // With full steps, 70 of them give 1146880 bytes and a 71st would pass the limit. A body shorter
  // than this bound would mean that decoding stopped too early.
  EXPECT_GT(reader.body().size() + 16384, limit);
  EXPECT_LE(reader.body().capacity(), limit);
}

// An interim response may come before the final one, so a new status line has to drop the encoding
// seen so far. No blank line is fed between the two, so the status line alone must do it. Were
// "br" still in force, "plain" would be taken for Brotli data.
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

// The time limit is the caller's: a reply slower than it fails the exchange
// at the limit, not at the product's 30 s.
TEST(ExchangeTimeLimit, BoundsTheWholeExchange) {
  testing::StubOpenApi stub(0);
  stub.Reply("/slow", testing::StubReply(R"({"code":0})", 200, "", false, 5000));
  // Redirects to itself, 150 ms a hop. Each hop is well within the 400 ms limit, so only a limit
  // counted over the whole chain ends it, during the third hop (150, 300, 450).
  stub.Reply("/hop", [&stub](const testing::RecordedRequest&) {
    testing::StubReply r("", 302, "", false, 150);
    r.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(stub.port()) + "/hop");
    return r;
  });
  for (const char* path : {"/slow", "/hop"}) {
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(stub.port()) + path;
    request.time_limit = std::chrono::milliseconds(400);
    // A steady clock, so that a change of the system time cannot distort the measurement.
    const auto start = std::chrono::steady_clock::now();
    const Expected<std::string> reply = SystemExchange().Send(request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply) << path;
    // Finding the prefix at position 0 means the message starts with it. It names the URL first
    // asked for.
    EXPECT_EQ(reply.error().rfind("GET \"" + request.url + "\": ", 0), 0u) << reply.error();
    EXPECT_NE(reply.error().find("timed out after"), std::string::npos) << reply.error();
    // The lower bound leaves 50 ms of slack for timers and rules out a failure that came early for
    // another reason. The upper one is far below the 5000 ms reply, so waiting for that reply
    // would fail.
    EXPECT_GE(took, std::chrono::milliseconds(350)) << path;
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << path;
  }
}

}  // namespace
}  // namespace orvane::http
