// The token lifecycle in-process, against the fake exchange and with the clock
// in the test's hand: the refresh margin, and the token kept in memory only
// while the cache file that held it stays as it was (device, inode, size and
// modification time), even when another server replaced it the moment after
// it was written, or rewrote it in place.

#include "openapi/access_token.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "openapi/client.h"
#include "openapi/token_cache.h"
#include "platform/platform.h"
#include "support/endpoints.h"
#include "support/fake_exchange.h"
#include "support/temp_files.h"
#include "support/token_reply.h"

namespace orvane::openapi {
namespace {

using testing::FakeExchange;
using testing::TempDir;
using testing::TokenReply;

using testing::kTokenPath;
constexpr int64_t kStart = 1'800'000'000;

int64_t now = kStart;
int64_t FakeClock() { return now; }

class TokenSourceTest : public ::testing::Test {
 protected:
  TokenSourceTest()
      : client_("http://127.0.0.1:8012/", exchange_),
        tokens_({"test-app", "test-secret", dir_.path()}, client_, FakeClock) {
    now = kStart;
    key_ = token_cache::DeriveKey("test-app", "test-secret").value_or("");
    exchange_.Reply(kTokenPath, TokenReply("tok-fresh", kStart + 7200));
  }

  // What another server sharing the folder would do: seal a token reply.
  void Seal(const std::string& reply) {
    ASSERT_TRUE(token_cache::Save(token_cache::CachePath(dir_.path()), key_, reply));
  }
  std::string Token() {
    const Expected<AccessToken> token = tokens_.Get();
    return token ? token->token : "<" + token.error().text + ">";
  }
  size_t Fetches() const { return exchange_.requests_to(kTokenPath).size(); }

  TempDir dir_;
  FakeExchange exchange_;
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
    exchange_.ClearRequests();
    const Expected<AccessToken> token = tokens.Get();
    ASSERT_TRUE(token) << token.error().text;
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
  exchange_.Reply(kTokenPath, std::string(R"({"code":40001,"msg":"app_id 无效"})"));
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
      ADD_FAILURE() << other.error().text;
    }
  }
  return saved;
}

TEST_F(TokenSourceTest, AFileReplacedRightAfterTheSaveIsReadNextTime) {
  TokenSource tokens({"test-app", "test-secret", dir_.path()}, client_, FakeClock,
                     token_cache::SystemRandom, SaveThenReplacedByAnotherServer);
  // The call that fetched uses its own token.
  Expected<AccessToken> token = tokens.Get();
  ASSERT_TRUE(token) << token.error().text;
  EXPECT_EQ(token->token, "tok-fresh");
  // The file no longer holds it: the next call reads the file, and keeps
  // what it read from then on.
  for (int call = 0; call < 2; ++call) {
    token = tokens.Get();
    ASSERT_TRUE(token) << token.error().text;
    EXPECT_EQ(token->token, "tok-other");
  }
  EXPECT_EQ(Fetches(), 1u);
}

// What a writer that rewrites the cache file in place does (the same inode):
// seals |reply| and writes it over the file's content.
void RewriteInPlace(const std::string& path, std::string_view key, const std::string& reply) {
  const Expected<std::string> sealed = token_cache::Seal(key, reply);
  ASSERT_TRUE(sealed) << sealed.error().text;
  testing::WriteFile(path, *sealed);
}

// Sets the file's modification time, in nanoseconds since the epoch.
void SetModified(const std::string& path, int64_t modified_ns) {
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(modified_ns / 1'000'000'000),
                              static_cast<long>(modified_ns % 1'000'000'000)}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Another writer rewrites the cache file in place (the same inode) with
// another token: the kept token gives way to it whichever of size and
// modification time tells the new content.
TEST_F(TokenSourceTest, AFileRewrittenInPlaceIsReadAgain) {
  const struct {
    const char* token;
    bool old_time_put_back;
  } cases[] = {
      // Same size (a token of the same length, the same expiry), a later time.
      {"tok-again", false},
      // Another size, the old modification time put back.
      {"tok-longer-than-before", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    TempDir dir;
    TokenSource tokens({"test-app", "test-secret", dir.path()}, client_, FakeClock);
    const std::string path = token_cache::CachePath(dir.path());
    exchange_.ClearRequests();
    Expected<AccessToken> token = tokens.Get();
    ASSERT_TRUE(token) << token.error().text;
    ASSERT_EQ(token->token, "tok-fresh");
    const std::optional<platform::FileStamp> before = platform::StampOf(path);
    ASSERT_TRUE(before);

    RewriteInPlace(path, key_, TokenReply(c.token, kStart + 7200));
    SetModified(path,
                c.old_time_put_back ? before->modified_ns : before->modified_ns + 2'000'000'000);
    const std::optional<platform::FileStamp> after = platform::StampOf(path);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->device, before->device);
    ASSERT_EQ(after->inode, before->inode);
    // Exactly one of size and time differs.
    ASSERT_NE(after->size == before->size, after->modified_ns == before->modified_ns);

    token = tokens.Get();
    ASSERT_TRUE(token) << token.error().text;
    EXPECT_EQ(token->token, c.token);
    EXPECT_EQ(Fetches(), 1u);
  }
}

}  // namespace
}  // namespace orvane::openapi
