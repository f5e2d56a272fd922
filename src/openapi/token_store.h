#pragma once
// Where the sealed access token is kept between calls and between servers:
// the seam between the token source (the token in memory, one refresh at a
// time in the process) and what holds the sealed token for every server of
// the application: the cache file in SOURCE_DIR with its refresh lock
// (token_cache::FileStore), or a shared store such as Redis
// (store::SharedTokenStore). A store seals what it keeps with
// token_cache::Seal under the key the source hands it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.h"
#include "platform/platform.h"
#include "result.h"

namespace orvane::openapi {

// What tells the token kept in memory from a newer one in the store.
struct StoreMark {
  std::optional<platform::FileStamp> stamp;  // the file's stamp (the file store)
  // A shared store's version: how many saves it has seen, 0 when none (or
  // when it lost what it held).
  int64_t version = 0;
  // A shared store's count of the changes of its version that this server
  // has seen: a change is noticed even when the version comes back to the
  // same number (a store that lost its data, then saw as many saves).
  uint64_t seen = 0;
  // False for a token fetched while the store could not be reached, and
  // kept in memory only: once the store is back, it is refreshed, and the
  // refresh writes a token there.
  bool saved = true;
};

// The refresh lock, held until this is destroyed.
class StoreLock {
 public:
  virtual ~StoreLock() = default;
};

// A store's calls come from one refresh at a time, but for Current, which
// every call may make at once from many threads.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  // The stored token opened with |key|, and its mark in |*mark|. Errors:
  // kNotFound (nothing stored), kDamaged (what is stored does not open with
  // |key|), kNotRegular or kTooLarge (no value this server wrote: it is
  // replaced), kStoreDown (the store cannot be reached), others (the store
  // cannot be read: the call fails). No error quotes the content.
  virtual Expected<std::string> Load(std::string_view key, StoreMark* mark) = 0;

  // Takes the refresh lock, waiting at most |wait| while another server
  // holds it. A store that can tell when the holder has stored its token
  // calls |stored| between tries: when it gives true (the token the caller
  // waits for is there), the wait ends without the lock, as nullptr. A stop
  // request ends the wait: kStopped. Errors: kTimedOut (the wait ran out),
  // kStoreDown, others (no lock can be had here).
  virtual Expected<std::unique_ptr<StoreLock>> Lock(std::chrono::milliseconds wait,
                                                    const std::function<bool()>& stored) = 0;

  // Seals |plaintext| under |key| with a fresh nonce and stores it, to be
  // kept |time_to_live| (a shared store lets it expire then; the file keeps
  // it). With |lock| (the lock this server took), a shared store stores only
  // while the lock is still this server's: nullopt when it expired and
  // another may have stored a newer token. Errors: kStoreDown, others.
  virtual Expected<std::optional<StoreMark>> Save(std::string_view key, std::string_view plaintext,
                                                  std::chrono::milliseconds time_to_live,
                                                  StoreLock* lock) = 0;

  // Whether the token kept with |mark| is still the one the store holds, as
  // cheaply as each call can afford: the file's stamp looked at, or the
  // version last read (at most a second or so old). A token kept while the
  // store is down stays current until it is back.
  virtual bool Current(const StoreMark& mark) = 0;

  // Where the store is, as a log field: ("path", the file) or ("store",
  // "redis HOST:PORT"), never a password. Valid while the store lives.
  virtual log::LogField Place() const = 0;

  // True when |error| (from Load, Lock or Save) means the store is down: a
  // token is then fetched without the lock and kept in memory.
  static bool Down(const Error& error) { return error.kind == ErrorKind::kStoreDown; }
};

}  // namespace orvane::openapi
