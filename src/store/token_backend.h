#pragma once
// What a shared token store needs of the server that holds the values: the
// sealed token with its version, a save that bumps the version, and the
// refresh lock with a ticket. RedisTokenStore is the one over Redis; the
// tests have a fake of their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "result.h"

namespace orvane::store {

// How long the refresh lock is held at most: 5 s longer than the token
// request may take, as for the file lock.
inline constexpr std::chrono::milliseconds kLockTimeout =
    http::kTimeLimit + std::chrono::seconds(5);

// The sealed token and the version, read at once.
struct Versioned {
  std::optional<std::string> sealed;  // nullopt: none stored (or it expired)
  int64_t version = 0;                // how many saves; 0 when none (or all was lost)
};

// Errors: kStoreDown when the server cannot be reached or does not answer in
// time; kOther and the rest for a refusal or an answer that makes no sense.
// No error text holds a password, the token or the application's id. Calls
// may come from many threads at once.
class TokenBackend {
 public:
  virtual ~TokenBackend() = default;

  // The sealed token and the version, in one step.
  virtual Expected<Versioned> Read() = 0;

  // Stores |sealed| for |time_to_live| (at least 1 ms) and bumps the
  // version, in one step, and gives the new version. With a |ticket| (not
  // empty), only while the refresh lock holds that ticket: nullopt, and
  // nothing stored, when it does not.
  virtual Expected<std::optional<int64_t>> Write(std::string_view sealed,
                                                 std::chrono::milliseconds time_to_live,
                                                 std::string_view ticket) = 0;

  // The version alone: a small read, made every second or so.
  virtual Expected<int64_t> Version() = 0;

  // Takes the refresh lock for |timeout| with a fresh random ticket: the
  // ticket when taken, nullopt when another holds it.
  virtual Expected<std::optional<std::string>> TryLock(std::chrono::milliseconds timeout) = 0;

  // Releases the lock if |ticket| still holds it: true when released, false
  // when it had expired or another holds it, which is then left as it is.
  virtual Expected<bool> Unlock(std::string_view ticket) = 0;

  // "redis HOST:PORT" (with "/DB" when one is selected), never a password.
  virtual std::string Where() const = 0;
};

}  // namespace orvane::store
