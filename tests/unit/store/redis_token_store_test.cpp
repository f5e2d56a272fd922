#include "store/redis_token_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "openapi/token_cache.h"
#include "support/redis_server.h"

namespace orvane::store {
namespace {

using orvane::testing::FreeLoopbackPort;
using orvane::testing::RedisServer;
using orvane::testing::RedisServerBinary;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kAppId = "app-id-7f3a9c";
constexpr std::string_view kAppSecret = "app-secret-for-the-store";
constexpr std::string_view kToken = R"({"access_token":"tok-1","expire_at":1900000000})";

RedisAddress Loopback(uint16_t port, std::string password = "", int database = 0) {
  return RedisAddress{"127.0.0.1", port, database, std::move(password)};
}

StoreKeys Keys(std::string_view app_id = kAppId, std::string_view secret = kAppSecret) {
  auto keys = KeysFor(app_id, secret);
  EXPECT_TRUE(keys) << keys.error().text;
  return keys ? *keys : StoreKeys{};
}

std::string Sealed(std::string_view plaintext) {
  auto key = openapi::token_cache::DeriveKey(kAppId, kAppSecret);
  EXPECT_TRUE(key);
  auto sealed = openapi::token_cache::Seal(*key, plaintext);
  EXPECT_TRUE(sealed);
  return *sealed;
}

// A store on a server of the test's own, without a password.
class RedisTokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_REDIS();
    server_ = std::make_unique<RedisServer>();
  }
  RedisTokenStore Store(StoreKeys keys = Keys()) {
    return RedisTokenStore(Loopback(server_->port()), std::move(keys));
  }
  std::unique_ptr<RedisServer> server_;
};

TEST_F(RedisTokenStoreTest, SavedTokenLoadsAndExpiresWithItsTime) {
  RedisTokenStore store = Store();
  auto none = store.Load();
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(*none);

  const std::string sealed = Sealed(kToken);
  auto saved = store.Save(sealed, milliseconds(400));
  ASSERT_TRUE(saved) << saved.error().text;
  const StoreKeys keys = Keys();
  const long long left = std::stoll(server_->Query({"PTTL", keys.token}));
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 400);
  // What Redis holds is the sealed form, never the token itself.
  EXPECT_EQ(server_->Query({"GET", keys.token}).find("tok-1"), std::string::npos);

  auto loaded = store.Load();
  ASSERT_TRUE(loaded) << loaded.error().text;
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, sealed);
  auto key = openapi::token_cache::DeriveKey(kAppId, kAppSecret);
  auto opened = openapi::token_cache::Open(*key, **loaded);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, kToken);

  std::this_thread::sleep_for(milliseconds(500));
  auto expired = store.Load();
  ASSERT_TRUE(expired) << expired.error().text;
  EXPECT_FALSE(*expired);

  auto refused = store.Save(sealed, milliseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(server_->Query({"EXISTS", keys.token}), "0");
}

TEST_F(RedisTokenStoreTest, KeysHoldNoAppIdAndDifferByCredentials) {
  RedisTokenStore store = Store();
  ASSERT_TRUE(store.Save(Sealed(kToken), milliseconds(60'000)));
  auto ticket = store.TryLock();
  ASSERT_TRUE(ticket && *ticket);

  const std::string names = server_->Query({"KEYS", "*"});
  EXPECT_EQ(names.find(kAppId), std::string::npos) << names;
  const StoreKeys keys = Keys();
  ASSERT_EQ(keys.token.size(), kKeyPrefix.size() + 64);
  EXPECT_EQ(keys.token.substr(0, kKeyPrefix.size()), kKeyPrefix);
  EXPECT_EQ(keys.token.find_first_not_of("0123456789abcdef", kKeyPrefix.size()), std::string::npos);
  EXPECT_EQ(keys.lock, keys.token + ":lock");
  EXPECT_EQ(keys.version, keys.token + ":version");
  for (const std::string& key : {keys.token, keys.lock, keys.version}) {
    EXPECT_NE(names.find(key), std::string::npos) << key << " not in " << names;
  }

  // The same id with another secret, and another id, are other keys: they
  // find no token and take their own lock.
  for (const StoreKeys& other :
       {Keys(kAppId, "another-secret"), Keys("app-id-other", kAppSecret)}) {
    EXPECT_NE(other.token, keys.token);
    RedisTokenStore theirs = Store(other);
    auto loaded = theirs.Load();
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_FALSE(*loaded);
    auto their_ticket = theirs.TryLock();
    ASSERT_TRUE(their_ticket);
    EXPECT_TRUE(*their_ticket);
  }
}

TEST_F(RedisTokenStoreTest, LockHasOneHolderAndOnlyItReleases) {
  RedisTokenStore first = Store();
  RedisTokenStore second = Store();
  auto ticket = first.TryLock();
  ASSERT_TRUE(ticket) << ticket.error().text;
  ASSERT_TRUE(*ticket);
  EXPECT_EQ((*ticket)->size(), kLockTicketBytes * 2);
  // Held for the HTTP limit plus 5 s.
  const long long left = std::stoll(server_->Query({"PTTL", Keys().lock}));
  EXPECT_GT(left, kLockTimeout.count() - 2000);
  EXPECT_LE(left, kLockTimeout.count());

  auto refused = second.TryLock();
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_FALSE(*refused);

  // A release by one that does not hold it leaves the lock held.
  for (const std::string& not_held :
       {std::string("0123456789abcdef0123456789abcdef"), std::string(), (*ticket)->substr(1)}) {
    auto released = second.Unlock(not_held);
    ASSERT_TRUE(released) << released.error().text;
    EXPECT_FALSE(*released) << not_held;
  }
  auto still = second.TryLock();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);

  auto released = first.Unlock(**ticket);
  ASSERT_TRUE(released) << released.error().text;
  EXPECT_TRUE(*released);
  auto taken = second.TryLock();
  ASSERT_TRUE(taken);
  ASSERT_TRUE(*taken);
  EXPECT_NE(**taken, **ticket);
}

// A slow holder whose lock expired: another takes it, and the slow holder's
// late release must leave the new holder's lock alone.
TEST_F(RedisTokenStoreTest, ExpiredLockIsTakenAndTheLateReleaseDoesNothing) {
  RedisTokenStore slow = Store();
  RedisTokenStore next = Store();
  auto old_ticket = slow.TryLock(milliseconds(200));
  ASSERT_TRUE(old_ticket && *old_ticket);
  auto refused = next.TryLock();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);

  std::this_thread::sleep_for(milliseconds(300));
  auto new_ticket = next.TryLock();
  ASSERT_TRUE(new_ticket) << new_ticket.error().text;
  ASSERT_TRUE(*new_ticket);

  auto late = slow.Unlock(**old_ticket);
  ASSERT_TRUE(late) << late.error().text;
  EXPECT_FALSE(*late);
  EXPECT_EQ(server_->Query({"GET", Keys().lock}), **new_ticket);
}

TEST_F(RedisTokenStoreTest, EverySaveBumpsTheVersionOthersRead) {
  RedisTokenStore one = Store();
  RedisTokenStore other = Store();
  auto initial = other.Version();
  ASSERT_TRUE(initial) << initial.error().text;
  EXPECT_EQ(*initial, 0);
  for (int64_t expected = 1; expected <= 3; ++expected) {
    RedisTokenStore& saver = expected % 2 == 1 ? one : other;
    auto saved = saver.Save(Sealed(kToken), milliseconds(60'000));
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(*saved, expected);
    for (RedisTokenStore* reader : {&one, &other}) {
      auto version = reader->Version();
      ASSERT_TRUE(version) << version.error().text;
      EXPECT_EQ(*version, expected);
    }
  }
  // A version that is no count is damage, not a count.
  server_->Query({"SET", Keys().version, "12x"});
  auto damaged = one.Version();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ErrorKind::kDamaged);
}

// Read gives the value and the version of one moment; Write with a ticket
// stores (and bumps the version) only while the lock holds that ticket, so a
// holder whose lock expired under a slow fetch stores nothing over the token
// of the server that took the lock after it.
TEST_F(RedisTokenStoreTest, ReadGivesBothAndAWriteWithATicketNeedsTheLock) {
  RedisTokenStore slow = Store();
  RedisTokenStore next = Store();
  auto empty = slow.Read();
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(empty->sealed);
  EXPECT_EQ(empty->version, 0);

  auto old_ticket = slow.TryLock(milliseconds(200));
  ASSERT_TRUE(old_ticket && *old_ticket);
  std::this_thread::sleep_for(milliseconds(300));
  auto new_ticket = next.TryLock();
  ASSERT_TRUE(new_ticket && *new_ticket);

  const struct {
    const char* name;
    RedisTokenStore* writer;
    std::string ticket;
    std::optional<int64_t> version;  // nullopt: nothing stored
  } cases[] = {
      {"the expired holder's ticket", &slow, **old_ticket, std::nullopt},
      {"the holder's ticket", &next, **new_ticket, 1},
      {"no ticket: stored as Save stores", &slow, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sealed = Sealed(std::string(kToken) + c.name);
    auto written = c.writer->Write(sealed, milliseconds(60'000), c.ticket);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(*written, c.version);
    auto read = next.Read();
    ASSERT_TRUE(read) << read.error().text;
    if (c.version) {
      EXPECT_EQ(read->sealed, sealed);
      EXPECT_EQ(read->version, *c.version);
      const long long left = std::stoll(server_->Query({"PTTL", Keys().token}));
      EXPECT_GT(left, 50'000);
    } else {
      EXPECT_FALSE(read->sealed);
      EXPECT_EQ(read->version, 0);
    }
  }
  EXPECT_EQ(server_->Query({"GET", Keys().lock}), **new_ticket);
}

TEST_F(RedisTokenStoreTest, ValueOfAnotherTypeIsAnErrorNotAnOutage) {
  const StoreKeys keys = Keys();
  server_->Query({"LPUSH", keys.token, "x"});
  RedisTokenStore store = Store();
  auto loaded = store.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ErrorKind::kOther);
  EXPECT_NE(loaded.error().text.find("WRONGTYPE"), std::string::npos) << loaded.error().text;
}

// A server with a password, and a store in database 3.
TEST(RedisTokenStorePassword, RightPasswordServesWrongOneIsRefusedUnquoted) {
  SKIP_WITHOUT_REDIS();
  const std::string password = "pw-Zq81-server";
  RedisServer server(password);

  RedisTokenStore right(Loopback(server.port(), password, 3), Keys());
  auto saved = right.Save(Sealed(kToken), milliseconds(60'000));
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(server.Query({"EXISTS", Keys().token}, 3), "1");
  EXPECT_EQ(server.Query({"EXISTS", Keys().token}, 0), "0");

  struct Case {
    std::string password;
    const char* says;
  };
  const Case cases[] = {
      {"pw-wrong-guess", "WRONGPASS"},
      {"", "NOAUTH"},
  };
  for (const Case& c : cases) {
    RedisTokenStore wrong(Loopback(server.port(), c.password, 3), Keys());
    auto loaded = wrong.Load();
    ASSERT_FALSE(loaded) << c.says;
    EXPECT_EQ(loaded.error().kind, ErrorKind::kOther) << loaded.error().text;
    EXPECT_NE(loaded.error().text.find(c.says), std::string::npos) << loaded.error().text;
    EXPECT_EQ(loaded.error().text.find("pw-"), std::string::npos) << loaded.error().text;
  }
}

// Each way of a store being down fails as kStoreDown, within about the
// 1 s time limit.
TEST(RedisTokenStoreDown, FailsFastAsUnavailable) {
  SKIP_WITHOUT_REDIS();
  struct Case {
    const char* name;
    std::function<void(RedisServer&)> fault;
    milliseconds at_least;
  };
  const Case cases[] = {
      {"nothing on the port", [](RedisServer& s) { s.Kill(); }, milliseconds(0)},
      {"paused: connects, answers nothing", [](RedisServer& s) { s.Pause(); }, milliseconds(900)},
  };
  for (const Case& c : cases) {
    RedisServer server;
    RedisTokenStore store(Loopback(server.port()), Keys());
    ASSERT_TRUE(store.Version()) << c.name;  // connected before the fault
    c.fault(server);
    for (int i = 0; i < 2; ++i) {
      const auto start = SteadyClock::now();
      auto loaded = store.Load();
      const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error().kind, ErrorKind::kStoreDown)
          << c.name << ": " << loaded.error().text;
      EXPECT_NE(loaded.error().text.find("127.0.0.1:" + std::to_string(server.port())),
                std::string::npos)
          << loaded.error().text;
      EXPECT_LT(took, milliseconds(1500)) << c.name;
      if (i == 0) {
        EXPECT_GE(took, c.at_least) << c.name;
      }
    }
  }
}

TEST(RedisTokenStoreDown, PortWithNothingIsUnavailable) {
  RedisTokenStore store(Loopback(FreeLoopbackPort()), Keys());
  const auto start = SteadyClock::now();
  auto ticket = store.TryLock();
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error().kind, ErrorKind::kStoreDown) << ticket.error().text;
  EXPECT_LT(SteadyClock::now() - start, milliseconds(1500));
}

// After an outage the next use connects again: to the same server resumed,
// and to a server started anew on the port.
TEST(RedisTokenStoreDown, NextUseAfterTheOutageReconnects) {
  SKIP_WITHOUT_REDIS();
  RedisServer server;
  RedisTokenStore store(Loopback(server.port()), Keys());
  ASSERT_TRUE(store.Save(Sealed(kToken), milliseconds(60'000)));

  server.Pause();
  ASSERT_FALSE(store.Load());
  server.Resume();
  auto after_pause = store.Load();
  ASSERT_TRUE(after_pause) << after_pause.error().text;
  EXPECT_TRUE(*after_pause);

  // The kept connection dies with the server: that use fails, and the next
  // one connects to the server started anew (nothing saved to disk: the
  // token is gone).
  server.Restart();
  auto on_dead_connection = store.Version();
  ASSERT_FALSE(on_dead_connection);
  EXPECT_EQ(on_dead_connection.error().kind, ErrorKind::kStoreDown);
  auto after_restart = store.Version();
  ASSERT_TRUE(after_restart) << after_restart.error().text;
  EXPECT_EQ(*after_restart, 0);
  auto saved = store.Save(Sealed(kToken), milliseconds(60'000));
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, 1);
}

}  // namespace
}  // namespace orvane::store
