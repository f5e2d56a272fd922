// The token source under many calls at once, against the fake exchange with
// the token request held until the test lets it answer, so that every call
// has begun before it does: one fetch serves all the calls waiting for it,
// whether or not the refresh lock can be had; its failure reaches them all and
// the next call tries again; a valid token is served without any request; and
// a stop request ends the wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "openapi/access_token.h"
#include "openapi/client.h"
#include "openapi/token_cache.h"
#include "platform/platform.h"
#include "support/endpoints.h"
#include "support/fake_exchange.h"
#include "support/temp_files.h"

namespace orvane::openapi {
namespace {

using testing::FakeExchange;
using testing::kTokenPath;
using testing::TempDir;

constexpr int kCalls = 200;
constexpr int64_t kStart = 1'800'000'000;
constexpr std::chrono::seconds kPatience(20);

// The clock of these tests. Every Get reads it as it begins, so it also
// counts the threads that have begun one.
std::atomic<int> callers{0};
thread_local bool counted = false;
int64_t CountingClock() {
  if (!counted) {
    counted = true;
    callers.fetch_add(1);
  }
  return kStart;
}

std::string TokenReply(const std::string& token, int64_t expire_in) {
  return R"({"code":0,"msg":"success","data":{"access_token":")" + token + R"(","expire_in":)" +
         std::to_string(expire_in) + "}}";
}

// Puts a folder in the place of the refresh lock of the cache file |cache|:
// no server can lock it, and each refreshes as a single server would.
void BlockTheLock(const std::string& cache) {
  ASSERT_TRUE(std::filesystem::create_directory(cache + ".lock"));
}

// Waits until |count| threads have begun a Get; false when they did not
// within the patience of these tests.
bool CallersBegan(int count) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (callers.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// |kCalls| threads, each calling Get once, or again and again while
// |*again| holds, and keeping what the last call gave. Whatever happens to
// the test, the held requests are released and the threads joined before the
// exchange goes.
class Crowd {
 public:
  Crowd(TokenSource& tokens, FakeExchange& exchange, const std::atomic<bool>* again = nullptr)
      : exchange_(exchange), results_(kCalls, Fail("not called")) {
    callers = 0;
    for (int i = 0; i < kCalls; ++i) {
      threads_.emplace_back([this, &tokens, i, again] {
        do {
          results_[i] = tokens.Get();
        } while (again && again->load());
      });
    }
  }
  ~Crowd() { Join(); }

  void Join() {
    exchange_.Release();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // How many calls gave a token that begins with |prefix|; the first other
  // outcome goes to |*other|.
  int Gave(const std::string& prefix, std::string* other) const {
    int same = 0;
    for (const Expected<AccessToken>& r : results_) {
      if (r && r->token.rfind(prefix, 0) == 0) {
        ++same;
      } else if (other->empty()) {
        *other = r ? "token " + r->token : "error " + r.error().text;
      }
    }
    return same;
  }
  // How many calls failed with |text|.
  int FailedWith(const std::string& text) const {
    int same = 0;
    for (const Expected<AccessToken>& r : results_) same += !r && r.error().text == text;
    return same;
  }

 private:
  FakeExchange& exchange_;
  std::vector<Expected<AccessToken>> results_;
  std::vector<std::thread> threads_;
};

class TokenSourceThreadsTest : public ::testing::Test {
 protected:
  TokenSourceThreadsTest()
      : client_("http://127.0.0.1:8012/", exchange_),
        tokens_({"test-app", "test-secret", dir_.path()}, client_, CountingClock),
        cache_(token_cache::CachePath(dir_.path())) {
    exchange_.Reply(kTokenPath, TokenReply("tok-fresh", kStart + 7200));
  }
  size_t Fetches() const { return exchange_.requests_to(kTokenPath).size(); }

  TempDir dir_;
  FakeExchange exchange_;
  Client client_;
  TokenSource tokens_;
  std::string cache_;
};

TEST_F(TokenSourceThreadsTest, CallsOnAColdCacheShareOneFetch) {
  for (const bool lock_blocked : {false, true}) {
    SCOPED_TRACE(lock_blocked ? "no refresh lock to be had" : "the refresh lock");
    TempDir dir;
    const std::string cache = token_cache::CachePath(dir.path());
    if (lock_blocked) BlockTheLock(cache);
    TokenSource tokens({"test-app", "test-secret", dir.path()}, client_, CountingClock);
    exchange_.ClearRequests();
    exchange_.Hold(kTokenPath);
    Crowd crowd(tokens, exchange_);
    EXPECT_TRUE(exchange_.WaitForHeld(1, kPatience));
    EXPECT_TRUE(CallersBegan(kCalls));
    crowd.Join();

    EXPECT_EQ(Fetches(), 1u);
    std::string other;
    EXPECT_EQ(crowd.Gave("tok-fresh", &other), kCalls) << other;
    EXPECT_TRUE(std::filesystem::exists(cache));
  }
}

TEST_F(TokenSourceThreadsTest, AFailedFetchReachesEveryCallWaitingForItAndTheNextCallTriesAgain) {
  const struct {
    const char* what;
    Expected<std::string> reply;
    const char* error;  // what every call of the flight gives
  } cases[] = {
      {"refused", std::string(R"({"code":40001,"msg":"app_id 无效"})"), "app_id 无效"},
      {"no answer", Fail("POST \"http://127.0.0.1:8012/open/v1/access_token\": connection refused"),
       "POST \"http://127.0.0.1:8012/open/v1/access_token\": connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TokenSource tokens({"test-app", "test-secret", dir.path()}, client_, CountingClock);
    exchange_.ClearRequests();
    exchange_.Reply(kTokenPath, c.reply);
    exchange_.Hold(kTokenPath);
    {
      Crowd crowd(tokens, exchange_);
      EXPECT_TRUE(exchange_.WaitForHeld(1, kPatience));
      EXPECT_TRUE(CallersBegan(kCalls));
      crowd.Join();
      EXPECT_EQ(Fetches(), 1u);
      EXPECT_EQ(crowd.FailedWith(c.error), kCalls);
    }
    // The failure is not kept: the next call fetches again.
    exchange_.Reply(kTokenPath, TokenReply("tok-fresh", kStart + 7200));
    const Expected<AccessToken> next = tokens.Get();
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(next->token, "tok-fresh");
    EXPECT_EQ(Fetches(), 2u);
  }
}

TEST_F(TokenSourceThreadsTest, AValidTokenIsServedToEveryCallWithoutARequest) {
  // Read from the file by a server just started, then kept in memory; while
  // the calls go on, another server replaces the file again and again with
  // tokens of its own, each valid, which the calls read and keep in turn.
  const std::string key = token_cache::DeriveKey("test-app", "test-secret").value();
  ASSERT_TRUE(token_cache::Save(cache_, key, TokenReply("tok-cached-0", kStart + 3600)));
  std::atomic<bool> again{true};
  Crowd crowd(tokens_, exchange_, &again);
  for (int k = 1; k <= 50; ++k) {
    const Expected<platform::FileStamp> saved = token_cache::Save(
        cache_, key, TokenReply("tok-cached-" + std::to_string(k), kStart + 3600));
    EXPECT_TRUE(saved) << saved.error().text;
  }
  again = false;
  crowd.Join();
  EXPECT_EQ(Fetches(), 0u);
  std::string other;
  EXPECT_EQ(crowd.Gave("tok-cached-", &other), kCalls) << other;
}

// A stop request is the process's own for good, so it is raised in a child.
// The calls waiting for a fetch that hangs end as the stop, within the time a
// lock wait takes to notice one, and send nothing of their own.
TEST_F(TokenSourceThreadsTest, AStopRequestEndsTheWaitForAFetch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool lock_blocked : {false, true}) {
    SCOPED_TRACE(lock_blocked ? "no refresh lock to be had" : "the refresh lock");
    EXPECT_EXIT(
        {
          if (lock_blocked) BlockTheLock(cache_);
          platform::InstallStopHandlers();
          exchange_.Hold(kTokenPath);
          callers = 0;
          Expected<AccessToken> first = Fail("not called");
          std::thread leader([&] { first = tokens_.Get(); });
          if (!exchange_.WaitForHeld(1, kPatience)) std::_Exit(2);
          std::vector<Expected<AccessToken>> waited(8, Fail("not called"));
          std::atomic<int> ended{0};
          std::vector<std::thread> waiters;
          for (Expected<AccessToken>& result : waited) {
            waiters.emplace_back([&] {
              result = tokens_.Get();
              ended.fetch_add(1);
            });
          }
          if (!CallersBegan(1 + static_cast<int>(waited.size()))) std::_Exit(3);
          std::raise(SIGTERM);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (ended.load() < static_cast<int>(waited.size())) {
            if (std::chrono::steady_clock::now() > deadline) std::_Exit(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          for (const Expected<AccessToken>& result : waited) {
            if (result || result.error().kind != ErrorKind::kStopped) std::_Exit(5);
          }
          if (Fetches() != 1) std::_Exit(6);
          exchange_.Release();
          leader.join();
          for (std::thread& t : waiters) t.join();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace orvane::openapi

namespace orvane::openapi {
namespace {

// GetAsync on a cold cache, from many threads, while the token request is
// held: no calling thread waits for the refresh, one fetch serves every
// callback and the synchronous calls that join it, each callback is called
// once; then the kept token is handed over at once, on the calling thread.
TEST_F(TokenSourceThreadsTest, AsynchronousCallsShareOneFetchWithoutWaiting) {
  exchange_.Hold(kTokenPath);
  std::mutex mu;
  std::vector<std::string> got;  // what each callback was given
  std::atomic<int> returned{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < kCalls; ++i) {
    starters.emplace_back([&] {
      tokens_.GetAsync([&](Expected<AccessToken> token) {
        const std::lock_guard<std::mutex> lock(mu);
        got.push_back(token ? token->token : "error " + token.error().text);
      });
      returned.fetch_add(1);
    });
  }
  // Every GetAsync returns while the one token request is still held.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (returned.load() < kCalls && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(returned.load(), kCalls);
  EXPECT_TRUE(exchange_.WaitForHeld(1, kPatience));
  {
    const std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(got.empty());
  }
  // A synchronous call joins the same refresh.
  std::thread sync([&] {
    const Expected<AccessToken> token = tokens_.Get();
    const std::lock_guard<std::mutex> lock(mu);
    got.push_back(token ? token->token : "error " + token.error().text);
  });
  for (std::thread& t : starters) t.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  exchange_.Release();
  sync.join();
  while (std::chrono::steady_clock::now() < deadline) {
    {
      const std::lock_guard<std::mutex> lock(mu);
      if (got.size() >= size_t{kCalls} + 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    const std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(got, std::vector<std::string>(size_t{kCalls} + 1, "tok-fresh"));
  }
  EXPECT_EQ(Fetches(), 1u);

  // The kept token: handed over before GetAsync returns, no request sent.
  std::optional<std::string> kept;
  tokens_.GetAsync([&](Expected<AccessToken> token) { kept = token ? token->token : "error"; });
  EXPECT_EQ(kept, "tok-fresh");
  EXPECT_EQ(Fetches(), 1u);
}

}  // namespace
}  // namespace orvane::openapi
