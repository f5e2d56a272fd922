// The token lifecycle in-process, against a stub on a free port and with the
// clock in the test's hand: the refresh margin, and the token kept in memory
// only while the cache file that held it stays as it was, even when another
// server replaced it the moment after it was written.

#include "openapi/access_token.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "openapi/client.h"
#include "openapi/token_cache.h"
#include "platform/platform.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::openapi {
namespace {

using testing::StubOpenApi;
using testing::StubReply;
using testing::TempDir;

constexpr char kTokenPath[] = "/open/v1/access_token";
constexpr int64_t kStart = 1'800'000'000;

int64_t now = kStart;
int64_t FakeClock() { return now; }

std::string TokenReply(const std::string& token, int64_t expire_in) {
  return R"({"code":0,"msg":"success","data":{"access_token":")" + token + R"(","expire_in":)" +
         std::to_string(expire_in) + "}}";
}

class TokenSourceTest : public ::testing::Test {
 protected:
  TokenSourceTest()
      : stub_(0),
        client_(stub_.base_url(), http::SystemExchange()),
        tokens_({"test-app", "test-secret", dir_.path()}, client_, FakeClock) {
    now = kStart;
    key_ = token_cache::DeriveKey("test-app", "test-secret").value_or("");
    stub_.Reply(kTokenPath, StubReply{TokenReply("tok-fresh", kStart + 7200)});
  }

  // What another server sharing the folder would do: seal a token reply.
  void Seal(const std::string& reply) {
    ASSERT_TRUE(token_cache::Save(token_cache::CachePath(dir_.path()), key_, reply));
  }
  std::string Token() {
    const Expected<AccessToken> token = tokens_.Get();
    return token ? token->token : "<" + token.error() + ">";
  }
  size_t Fetches() const { return stub_.requests_to(kTokenPath).size(); }

  TempDir dir_;
  StubOpenApi stub_;
  Client client_;
  TokenSource tokens_;
  std::string key_;
};

TEST_F(TokenSourceTest, ACachedTokenServesUntilFiveMinutesBeforeItExpires) {
  const struct {
    const char* token;
    int64_t expires_after;  // seconds after the clock's time
    bool fetched;
  } cases[] = {
      {"tok-cached", 301, false},
      {"tok-cached", 300, true},
      {"tok-cached", -1000, true},
      {"", 86400, true},  // an empty token is never used
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " " + std::to_string(c.expires_after));
    TempDir dir;
    TokenSource tokens({"test-app", "test-secret", dir.path()}, client_, FakeClock);
    ASSERT_TRUE(token_cache::Save(token_cache::CachePath(dir.path()), key_,
                                  TokenReply(c.token, kStart + c.expires_after)));
    stub_.ClearRequests();
    const Expected<AccessToken> token = tokens.Get();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->token, c.fetched ? "tok-fresh" : c.token);
    EXPECT_EQ(Fetches(), c.fetched ? 1u : 0u);
  }
}

TEST_F(TokenSourceTest, TheKeptTokenFollowsTheClockAndTheCacheFile) {
  // Fetched once, then kept.
  EXPECT_EQ(Token(), "tok-fresh");
  EXPECT_EQ(Token(), "tok-fresh");
  EXPECT_EQ(Fetches(), 1u);

  // Another server replaced the file: its token is read and used.
  Seal(TokenReply("tok-other", kStart + 3600));
  EXPECT_EQ(Token(), "tok-other");
  EXPECT_EQ(Fetches(), 1u);

  // The clock reaches the refresh margin of the kept token: fetched again.
  now = kStart + 3600 - 300;
  EXPECT_EQ(Token(), "tok-fresh");
  EXPECT_EQ(Fetches(), 2u);

  // The file went away: a valid kept token is not trusted without it.
  now = kStart;
  std::filesystem::remove(token_cache::CachePath(dir_.path()));
  EXPECT_EQ(Token(), "tok-fresh");
  EXPECT_EQ(Fetches(), 3u);
  EXPECT_TRUE(std::filesystem::exists(token_cache::CachePath(dir_.path())));

  // A fetch that fails is reported, and nothing is kept from it.
  stub_.Reply(kTokenPath, StubReply{R"({"code":40001,"msg":"app_id 无效"})"});
  std::filesystem::remove(token_cache::CachePath(dir_.path()));
  EXPECT_EQ(Token(), "<app_id 无效>");
  EXPECT_EQ(Token(), "<app_id 无效>");
  EXPECT_EQ(Fetches(), 5u);
}

// Saves like the server, then plays another server that replaces the file
// at once with its own token, before anything else happens.
Expected<platform::FileStamp> SaveThenReplacedByAnotherServer(const std::string& path,
                                                              std::string_view key,
                                                              std::string_view plaintext,
                                                              token_cache::RandomSource random) {
  Expected<platform::FileStamp> saved = token_cache::Save(path, key, plaintext, random);
  if (saved) {
    if (auto other = token_cache::Save(path, key, TokenReply("tok-other", kStart + 3600)); !other) {
      ADD_FAILURE() << other.error();
    }
  }
  return saved;
}

TEST_F(TokenSourceTest, AFileReplacedRightAfterTheSaveIsReadNextTime) {
  TokenSource tokens({"test-app", "test-secret", dir_.path()}, client_, FakeClock,
                     token_cache::SystemRandom, SaveThenReplacedByAnotherServer);
  // The call that fetched uses its own token.
  Expected<AccessToken> token = tokens.Get();
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->token, "tok-fresh");
  // The file no longer holds it: the next call reads the file, and keeps
  // what it read from then on.
  for (int call = 0; call < 2; ++call) {
    token = tokens.Get();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->token, "tok-other");
  }
  EXPECT_EQ(Fetches(), 1u);
}

}  // namespace
}  // namespace orvane::openapi
