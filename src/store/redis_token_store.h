#pragma once
// The sealed access token kept in Redis, shared by every server that names
// the same store and the same application: its value (the sealed bytes that
// openapi::token_cache::Seal makes, expiring with the token), the refresh
// lock, and a version bumped on each save so that a server notices a token
// stored by another. Over hiredis's synchronous context, with a time limit
// on connecting and on each command.
//
// Errors: kStoreDown when the server cannot be reached, a command does not
// answer within the limit, or the connection breaks (the store is down; the
// next use connects again); kOther for the rest (a refused password, an
// error reply, a reply of an unexpected type). No error text holds the
// password, the token or the application's id.

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "platform/unique_handle.h"
#include "result.h"
#include "store/store_settings.h"
#include "store/token_backend.h"

namespace orvane::store {

// What every key of an application starts with, before the hex MAC.
inline constexpr std::string_view kKeyPrefix = "orvane:token:";
// The random value that tells the lock's holder, in bytes before hex.
inline constexpr size_t kLockTicketBytes = 16;
// A stored value larger than this is not a sealed token: it is refused.
inline constexpr size_t kMaxValueSize = size_t{64} << 10;

// The keys of one application's token: "orvane:token:" followed by the hex
// HMAC-SHA256, keyed with the application's secret, of its id; the lock and
// the version are that key followed by ":lock" and ":version". Two sets of
// credentials never share a key, and no key holds the id in the clear.
struct StoreKeys {
  std::string token;
  std::string lock;
  std::string version;
};

// The keys for |app_id| and |app_secret|. Fails only when the MAC cannot be
// computed.
Expected<StoreKeys> KeysFor(std::string_view app_id, std::string_view app_secret);

// The time limits of the connection.
struct RedisLimits {
  std::chrono::milliseconds connect{1000};  // to connect, AUTH and SELECT included per step
  std::chrono::milliseconds command{1000};  // for each command's answer
};

// One connection to a Redis server, made on first use and made again on the
// use after it broke. Its calls may come from many threads; they run one at
// a time.
class RedisTokenStore final : public TokenBackend {
 public:
  // Connects on first use, not here.
  RedisTokenStore(RedisAddress address, StoreKeys keys, RedisLimits limits = {});

  // The sealed token, or nullopt when none is stored (or it expired).
  Expected<std::optional<std::string>> Load();

  // Stores |sealed| for |time_to_live| (PX, at least 1 ms) and bumps the
  // version, in one script, and gives the new version. A |time_to_live| below
  // 1 ms stores nothing and fails (kOther).
  Expected<int64_t> Save(std::string_view sealed, std::chrono::milliseconds time_to_live);

  // The version: how many saves the store has seen since the key was made;
  // 0 when none. One GET, for a server to read every second or so.
  Expected<int64_t> Version() override;

  // Takes the refresh lock for |timeout| (SET NX PX with a fresh random
  // ticket): the ticket when taken, nullopt when another holds it.
  Expected<std::optional<std::string>> TryLock(
      std::chrono::milliseconds timeout = kLockTimeout) override;

  // Releases the lock if |ticket| still holds it (compare and delete in one
  // EVAL): true when it was released, false when the lock had expired or
  // another holds it, which is then left as it is.
  Expected<bool> Unlock(std::string_view ticket) override;

  // The sealed token and the version in one MGET.
  Expected<Versioned> Read() override;

  // Save, or with a |ticket| one script that stores only while the lock
  // holds it (nullopt when it does not).
  Expected<std::optional<int64_t>> Write(std::string_view sealed,
                                         std::chrono::milliseconds time_to_live,
                                         std::string_view ticket) override;

  // "redis HOST:PORT", with "/DB" when a database is selected.
  std::string Where() const override;

 private:
  using Context = platform::UniqueHandle<redisContext*, nullptr, redisFree>;
  using Reply = platform::UniqueHandle<redisReply*, nullptr, freeReplyObject>;

  // The connection, made now when there is none: connect, the command time
  // limit, AUTH, SELECT. Called with mu_ held.
  Expected<redisContext*> Connection();
  // Runs one command on the connection; a connection that broke is dropped.
  // An error reply is an error. Called with mu_ held.
  Expected<Reply> Run(std::initializer_list<std::string_view> args, std::string_view doing);
  // The error of a connection that broke while |doing|, kStoreDown; the
  // connection is dropped.
  Error Broken(std::string_view doing);
  // The error of an answer of the wrong type to |doing|, kOther.
  Error WrongReply(std::string_view doing) const;
  // "token store HOST:PORT", as the errors name it.
  std::string Named() const;
  // Whether |sealed| may be stored for |time_to_live|: at least 1 ms, at
  // most kMaxValueSize bytes.
  Expected<void> Savable(std::string_view sealed, std::chrono::milliseconds time_to_live) const;
  // HOST:PORT, an IPv6 address in brackets.
  std::string HostPort() const;

  const RedisAddress address_;
  const StoreKeys keys_;
  const RedisLimits limits_;
  std::mutex mu_;
  Context context_;
};

}  // namespace orvane::store
