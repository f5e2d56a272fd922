// The token source over a shared store, on a fake of the server that holds
// the values (no Redis): the refresh lock's edge cases (a lock that expires
// under a slow holder, a holder releasing a lock that is no longer its own),
// the wait of a server that finds the lock held, and the outage rules (one
// line when the store goes down and one when it is back, a token fetched
// without the lock and kept in memory meanwhile, stored by the refresh after;
// a store that lost everything gets the kept token back, without a fetch).

#include "store/shared_token_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
#include "support/token_reply.h"

namespace orvane::store {
namespace {

using openapi::AccessToken;
using std::chrono::milliseconds;
using testing::FakeExchange;
using testing::kTokenPath;
using testing::TokenReply;

constexpr int64_t kStart = 1'800'000'000;
constexpr std::chrono::seconds kPatience(10);

std::atomic<int64_t> now{kStart};
int64_t FakeClock() { return now.load(); }

// Waits until |done| gives true, at most kPatience.
template <typename Fn>
bool WaitFor(Fn done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// The server that holds the values, in memory: the sealed token, the
// version, the lock and its ticket, which the test can expire; down, every
// call fails as the store's outage does. Counts what it was asked.
class FakeBackend final : public TokenBackend {
 public:
  struct State {
    std::optional<std::string> sealed;
    int64_t version = 0;
    std::string lock;  // the ticket that holds it; empty: free
    bool down = false;
    int reads = 0, writes = 0, locks = 0, version_reads = 0;
    std::vector<std::string> unlocked;  // the tickets Unlock was called with
  };

  Expected<Versioned> Read() override {
    const std::lock_guard<std::mutex> hold(mu_);
    if (state_.down) return Fail(Down());
    ++state_.reads;
    return Versioned{state_.sealed, state_.version};
  }
  Expected<std::optional<int64_t>> Write(std::string_view sealed, milliseconds,
                                         std::string_view ticket) override {
    const std::lock_guard<std::mutex> hold(mu_);
    if (state_.down) return Fail(Down());
    if (!ticket.empty() && state_.lock != ticket) return std::optional<int64_t>();
    ++state_.writes;
    state_.sealed = std::string(sealed);
    return std::optional<int64_t>(++state_.version);
  }
  Expected<int64_t> Version() override {
    const std::lock_guard<std::mutex> hold(mu_);
    if (state_.down) return Fail(Down());
    ++state_.version_reads;
    return state_.version;
  }
  Expected<std::optional<std::string>> TryLock(milliseconds) override {
    const std::lock_guard<std::mutex> hold(mu_);
    if (state_.down) return Fail(Down());
    ++state_.locks;
    if (!state_.lock.empty()) return std::optional<std::string>();
    state_.lock = "ticket-" + std::to_string(++tickets_);
    return std::optional<std::string>(state_.lock);
  }
  Expected<bool> Unlock(std::string_view ticket) override {
    const std::lock_guard<std::mutex> hold(mu_);
    if (state_.down) return Fail(Down());
    state_.unlocked.emplace_back(ticket);
    if (state_.lock != ticket) return false;
    state_.lock.clear();
    return true;
  }
  std::string Where() const override { return "redis 127.0.0.1:1"; }

  State state() const {
    const std::lock_guard<std::mutex> hold(mu_);
    return state_;
  }
  // The lock's time runs out.
  void ExpireLock() {
    const std::lock_guard<std::mutex> hold(mu_);
    state_.lock.clear();
  }
  void SetDown(bool down) {
    const std::lock_guard<std::mutex> hold(mu_);
    state_.down = down;
  }
  // What a server restarted without its data holds: nothing.
  void Lose() {
    const std::lock_guard<std::mutex> hold(mu_);
    state_.sealed.reset();
    state_.version = 0;
    state_.lock.clear();
  }

 private:
  static Error Down() { return Error{ErrorKind::kStoreDown, "connect failed: Connection refused"}; }

  mutable std::mutex mu_;
  State state_;
  int tickets_ = 0;
};

// A fake backend that outlives the stores borrowing it.
class Borrowed final : public TokenBackend {
 public:
  explicit Borrowed(FakeBackend& backend) : backend_(backend) {}
  Expected<Versioned> Read() override { return backend_.Read(); }
  Expected<std::optional<int64_t>> Write(std::string_view sealed, milliseconds ttl,
                                         std::string_view ticket) override {
    return backend_.Write(sealed, ttl, ticket);
  }
  Expected<int64_t> Version() override { return backend_.Version(); }
  Expected<std::optional<std::string>> TryLock(milliseconds timeout) override {
    return backend_.TryLock(timeout);
  }
  Expected<bool> Unlock(std::string_view ticket) override { return backend_.Unlock(ticket); }
  std::string Where() const override { return backend_.Where(); }

 private:
  FakeBackend& backend_;
};

// Quick version reads and pauses, for the test's time.
constexpr SharedTiming kQuick{milliseconds(10), milliseconds(2), milliseconds(10), kLockTimeout};

// One server of the application: its own exchange, client and token source
// over the shared fake.
struct Replica {
  explicit Replica(FakeBackend& backend)
      : client("http://127.0.0.1:8012/", exchange),
        tokens({"test-app", "test-secret", ""}, client,
               std::make_unique<SharedTokenStore>(std::make_unique<Borrowed>(backend), kQuick),
               FakeClock) {}
  std::string Token() {
    const Expected<AccessToken> token = tokens.Get();
    return token ? token->token : "<" + token.error().text + ">";
  }
  size_t Fetches() const { return exchange.requests_to(kTokenPath).size(); }

  FakeExchange exchange;
  openapi::Client client;
  openapi::TokenSource tokens;
};

// What the store holds, opened: the token reply.
std::string Stored(const FakeBackend& backend) {
  const auto sealed = backend.state().sealed;
  if (!sealed) return "<none>";
  auto key = openapi::token_cache::DeriveKey("test-app", "test-secret");
  auto opened = openapi::token_cache::Open(*key, *sealed);
  return opened ? *opened : "<" + opened.error().text + ">";
}

// Standard error (fd 2) sent to a temporary file while this lives.
class StderrCapture {
 public:
  StderrCapture() : path_(dir_.path() + "/stderr") {
    file_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~StderrCapture() { Stop(); }
  void Stop() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
    saved_ = -1;
  }
  std::string Text() const { return testing::ReadFile(path_); }
  // How many lines hold |text|.
  int Count(const std::string& text) const {
    const std::string all = Text();
    int count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

 private:
  testing::TempDir dir_;
  std::string path_;
  int file_ = -1;
  int saved_ = -1;
};

constexpr std::string_view kDownLine = "the token store cannot be reached: calls go on";
constexpr std::string_view kBackLine = "the token store answers again";
constexpr std::string_view kWithoutLock = "a token is fetched without the refresh lock";

class SharedTokenStoreTest : public ::testing::Test {
 protected:
  SharedTokenStoreTest() { now = kStart; }
  FakeBackend backend_;
};

// Two servers on one store, one after the other and at once: one fetch, the
// value sealed (no token in the clear), the second server waiting for the
// first's token by rereading while the lock is held.
TEST_F(SharedTokenStoreTest, ServersSharingTheStoreFetchOneToken) {
  Replica a(backend_), b(backend_);
  a.exchange.Reply(kTokenPath, TokenReply("tok-a", kStart + 7200));
  b.exchange.Reply(kTokenPath, TokenReply("tok-b", kStart + 7200));
  a.exchange.Hold(kTokenPath);
  std::string first;
  std::thread holder([&] { first = a.Token(); });
  ASSERT_TRUE(a.exchange.WaitForHeld(1, kPatience));
  std::string second;
  std::thread waiter([&] { second = b.Token(); });
  // B finds the lock held and rereads the token while it waits.
  const int reads = backend_.state().reads;
  ASSERT_TRUE(WaitFor([&] { return backend_.state().reads >= reads + 3; }));
  a.exchange.Release();
  holder.join();
  waiter.join();
  EXPECT_EQ(first, "tok-a");
  EXPECT_EQ(second, "tok-a");
  EXPECT_EQ(a.Fetches() + b.Fetches(), 1u);
  EXPECT_EQ(backend_.state().sealed->find("tok-a"), std::string::npos);
  EXPECT_NE(Stored(backend_).find("tok-a"), std::string::npos);
  EXPECT_TRUE(backend_.state().lock.empty());
  // Kept in memory: calls read nothing more.
  const int before = backend_.state().reads;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Token(), "tok-a");
  EXPECT_EQ(backend_.state().reads, before);
}

// A server learns of a token another stored within a few version reads,
// without reading the token on each call.
TEST_F(SharedTokenStoreTest, ATokenStoredByAnotherServerIsReadAfterTheVersionChanges) {
  Replica a(backend_), b(backend_);
  a.exchange.Reply(kTokenPath, TokenReply("tok-a", kStart + 7200));
  b.exchange.Reply(kTokenPath, TokenReply("tok-b", kStart + 7300));
  ASSERT_EQ(a.Token(), "tok-a");
  ASSERT_EQ(b.Token(), "tok-a");
  // B's clock runs ahead: it refreshes while A's token still serves A.
  now = kStart + 7200 - openapi::TokenSource::kRefreshMargin;
  ASSERT_EQ(b.Token(), "tok-b");
  now = kStart;
  EXPECT_TRUE(WaitFor([&] { return a.Token() == "tok-b"; }));
  EXPECT_EQ(a.Fetches(), 1u);
}

// A holder whose lock expired while its fetch was slow stores nothing over
// the token of the server that took the lock after it, and its release
// leaves that server's lock in place; it then serves that server's token.
TEST_F(SharedTokenStoreTest, ALockThatExpiredUnderASlowHolderIsNotItsAnyMore) {
  StderrCapture log;
  Replica slow(backend_), next(backend_);
  slow.exchange.Reply(kTokenPath, TokenReply("tok-slow", kStart + 7200));
  next.exchange.Reply(kTokenPath, TokenReply("tok-next", kStart + 7201));
  slow.exchange.Hold(kTokenPath);
  std::string slow_got;
  std::thread slow_call([&] { slow_got = slow.Token(); });
  ASSERT_TRUE(slow.exchange.WaitForHeld(1, kPatience));
  const std::string slow_ticket = backend_.state().lock;
  ASSERT_FALSE(slow_ticket.empty());
  backend_.ExpireLock();

  next.exchange.Hold(kTokenPath);
  std::string next_got;
  std::thread next_call([&] { next_got = next.Token(); });
  ASSERT_TRUE(next.exchange.WaitForHeld(1, kPatience));
  const std::string next_ticket = backend_.state().lock;
  ASSERT_FALSE(next_ticket.empty());
  ASSERT_NE(next_ticket, slow_ticket);

  // The slow fetch ends: nothing is stored, and releasing its lock leaves
  // the other's.
  slow.exchange.Release();
  ASSERT_TRUE(WaitFor([&] { return !backend_.state().unlocked.empty(); }));
  FakeBackend::State state = backend_.state();
  EXPECT_EQ(state.unlocked, std::vector<std::string>{slow_ticket});
  EXPECT_EQ(state.lock, next_ticket);
  EXPECT_EQ(state.writes, 0);

  next.exchange.Release();
  next_call.join();
  slow_call.join();
  EXPECT_EQ(next_got, "tok-next");
  EXPECT_EQ(slow_got, "tok-next");
  EXPECT_NE(Stored(backend_).find("tok-next"), std::string::npos);
  EXPECT_EQ(backend_.state().writes, 1);
  EXPECT_TRUE(backend_.state().lock.empty());
  log.Stop();
  EXPECT_EQ(log.Count("the refresh lock expired before the new token was stored"), 1) << log.Text();
}

// The store down while the kept token serves: calls go on, one line for the
// outage and one for its end, and nothing is fetched.
TEST_F(SharedTokenStoreTest, AnOutageWithoutARefreshIsLoggedOnceAndFailsNoCall) {
  StderrCapture log;
  Replica a(backend_);
  a.exchange.Reply(kTokenPath, TokenReply("tok-1", kStart + 7200));
  ASSERT_EQ(a.Token(), "tok-1");
  backend_.SetDown(true);
  ASSERT_TRUE(WaitFor([&] { return log.Count(std::string(kDownLine)) == 1; })) << log.Text();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(a.Token(), "tok-1");
    std::this_thread::sleep_for(milliseconds(2));
  }
  backend_.SetDown(false);
  ASSERT_TRUE(WaitFor([&] { return log.Count(std::string(kBackLine)) == 1; })) << log.Text();
  EXPECT_EQ(a.Token(), "tok-1");
  EXPECT_EQ(a.Fetches(), 1u);
  log.Stop();
  EXPECT_EQ(log.Count(std::string(kDownLine)), 1) << log.Text();
  EXPECT_EQ(log.Count(std::string(kBackLine)), 1) << log.Text();
}

// A refresh due while the store is down: the token is fetched without the
// lock (which is not even tried) and kept in memory, said once; once the
// store is back, the next call's refresh stores a token there under the lock.
TEST_F(SharedTokenStoreTest, ATokenFetchedDuringAnOutageIsKeptThenStoredOnceTheStoreIsBack) {
  StderrCapture log;
  Replica a(backend_);
  a.exchange.Reply(kTokenPath, TokenReply("tok-1", kStart + 7200));
  ASSERT_EQ(a.Token(), "tok-1");
  backend_.SetDown(true);
  now = kStart + 7200 - openapi::TokenSource::kRefreshMargin;  // tok-1 is due
  a.exchange.Reply(kTokenPath, TokenReply("tok-2", now + 7200));
  const int locks = backend_.state().locks;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Token(), "tok-2");
  EXPECT_EQ(a.Fetches(), 2u);
  EXPECT_EQ(backend_.state().locks, locks);
  EXPECT_EQ(backend_.state().writes, 1);

  a.exchange.Reply(kTokenPath, TokenReply("tok-3", now + 7201));
  backend_.SetDown(false);
  ASSERT_TRUE(WaitFor([&] { return log.Count(std::string(kBackLine)) == 1; })) << log.Text();
  EXPECT_EQ(a.Token(), "tok-3");
  EXPECT_EQ(a.Fetches(), 3u);
  EXPECT_NE(Stored(backend_).find("tok-3"), std::string::npos);
  EXPECT_EQ(backend_.state().locks, locks + 1);
  EXPECT_EQ(a.Token(), "tok-3");
  log.Stop();
  EXPECT_EQ(log.Count(std::string(kDownLine)), 1) << log.Text();
  EXPECT_EQ(log.Count(std::string(kWithoutLock)), 1) << log.Text();
  EXPECT_EQ(log.Count(std::string(kBackLine)), 1) << log.Text();
}

// Back from an outage, a server that kept a token in memory only takes a
// token another stored since (one that expires later) instead of fetching.
TEST_F(SharedTokenStoreTest, AfterAnOutageATokenStoredSinceIsTakenWithoutAFetch) {
  StderrCapture log;
  Replica a(backend_), b(backend_);
  a.exchange.Reply(kTokenPath, TokenReply("tok-1", kStart + 7200));
  ASSERT_EQ(a.Token(), "tok-1");
  ASSERT_EQ(b.Token(), "tok-1");
  backend_.SetDown(true);
  now = kStart + 7200 - openapi::TokenSource::kRefreshMargin;
  a.exchange.Reply(kTokenPath, TokenReply("tok-a", now + 7200));
  b.exchange.Reply(kTokenPath, TokenReply("tok-b", now + 7201));
  ASSERT_EQ(a.Token(), "tok-a");
  ASSERT_EQ(b.Token(), "tok-b");
  backend_.SetDown(false);
  b.exchange.Reply(kTokenPath, TokenReply("tok-b2", now + 7202));
  // Each replica learns of the store's return by its own version reads.
  ASSERT_TRUE(WaitFor([&] { return log.Count(std::string(kBackLine)) == 2; })) << log.Text();
  EXPECT_EQ(b.Token(), "tok-b2");
  EXPECT_EQ(a.Token(), "tok-b2");
  // A: tok-1, tok-a; B: tok-b, tok-b2 (tok-1 it read).
  EXPECT_EQ(a.Fetches(), 2u);
  EXPECT_EQ(b.Fetches(), 2u);
}

// A store that lost all it held (restarted without its data) gets the kept,
// still valid token back from the first server to notice, under the lock:
// no fetch, which would revoke the token every server still uses.
TEST_F(SharedTokenStoreTest, AStoreThatLostItsTokenGetsTheKeptOneBack) {
  Replica a(backend_), b(backend_);
  a.exchange.Reply(kTokenPath, TokenReply("tok-1", kStart + 7200));
  b.exchange.Reply(kTokenPath, TokenReply("tok-other", kStart + 7200));
  ASSERT_EQ(a.Token(), "tok-1");
  ASSERT_EQ(b.Token(), "tok-1");
  backend_.Lose();
  // The next calls after the version reads noticed the loss.
  EXPECT_TRUE(WaitFor([&] {
    EXPECT_EQ(a.Token(), "tok-1");
    EXPECT_EQ(b.Token(), "tok-1");
    return backend_.state().sealed.has_value();
  }));
  EXPECT_NE(Stored(backend_).find("tok-1"), std::string::npos);
  EXPECT_EQ(a.Fetches() + b.Fetches(), 1u);
  EXPECT_EQ(backend_.state().writes, 2);
}

// A stop request ends the wait of a server that finds the lock held. It is
// the process's own for good, so it is raised in a child.
TEST_F(SharedTokenStoreTest, AStopRequestEndsTheWaitForTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InstallStopHandlers();
        Replica a(backend_);
        Replica b(backend_);
        a.exchange.Reply(kTokenPath, TokenReply("tok-a", kStart + 7200));
        a.exchange.Hold(kTokenPath);
        std::thread holder([&] { (void)a.tokens.Get(); });
        if (!a.exchange.WaitForHeld(1, kPatience)) std::_Exit(2);
        Expected<AccessToken> waited = Fail("not called");
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
          waited = b.tokens.Get();
          ended = true;
        });
        const int reads = backend_.state().reads;
        if (!WaitFor([&] { return backend_.state().reads >= reads + 2; })) std::_Exit(3);
        std::raise(SIGTERM);
        if (!WaitFor([&] { return ended.load(); })) std::_Exit(4);
        if (waited || waited.error().kind != ErrorKind::kStopped) std::_Exit(5);
        if (b.Fetches() != 0) std::_Exit(6);
        a.exchange.Release();
        holder.join();
        waiter.join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::store
