#pragma once
// The token source's store over a shared server (Redis: RedisTokenStore),
// for servers on machines that share no folder. The sealed token is read
// only when a refresh is due or another server stored a newer one, which a
// version read every second or so, on a thread of its own, tells; a call
// never waits on the store for its kept token. The refresh lock is the
// server's, with a ticket; a server that finds it held rereads the token,
// with a short back-off, until the holder has stored its token.
//
// An outage is logged once when it begins and once when it ends. While it
// lasts, the store is left alone but for the version read: reads, the lock
// and saves fail at once as kStoreDown, so a call pays the connection's
// time limits at most once, on the use that found the store down, and the
// token source fetches without the lock and keeps the token in memory.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "openapi/token_cache.h"
#include "openapi/token_store.h"
#include "result.h"
#include "store/token_backend.h"

namespace orvane::store {

// How often and how long the store is looked at.
struct SharedTiming {
  // The version is read this often, to learn of a token another server
  // stored, and, during an outage, of the store's return.
  std::chrono::milliseconds version_period{1000};
  // The pauses between rereads while another server holds the lock: the
  // first, doubled after each reread up to the longest.
  std::chrono::milliseconds first_pause{20};
  std::chrono::milliseconds longest_pause{250};
  // How long the lock is held at most (its PX).
  std::chrono::milliseconds lock_timeout = kLockTimeout;
};

class SharedTokenStore final : public openapi::TokenStore {
 public:
  SharedTokenStore(std::unique_ptr<TokenBackend> backend, SharedTiming timing = {},
                   openapi::token_cache::RandomSource random = openapi::token_cache::SystemRandom);
  // Ends the version reads (waiting for one under way, at most the
  // connection's limit).
  ~SharedTokenStore() override;
  SharedTokenStore(const SharedTokenStore&) = delete;
  SharedTokenStore& operator=(const SharedTokenStore&) = delete;

  // The token and the version in one read; the mark holds the version. The
  // first use starts the version reads. When
  // the store is down: kStoreDown at once, the mark holding the version last
  // read.
  Expected<std::string> Load(std::string_view key, openapi::StoreMark* mark) override;
  // Tries the lock; while another holds it, calls |stored| after each try
  // (which rereads the token) and pauses, first_pause doubled up to
  // longest_pause, until |stored| gives true (nullptr), the lock is taken,
  // |wait| runs out (kTimedOut) or a stop request arrives (kStopped).
  Expected<std::unique_ptr<openapi::StoreLock>> Lock(std::chrono::milliseconds wait,
                                                     const std::function<bool()>& stored) override;
  // Sealed (token_cache::Seal, a fresh nonce) and written with its time to
  // live; with |lock|, only while the lock is still this server's. A time to
  // live below 1 ms stores nothing: the mark says not saved.
  Expected<std::optional<openapi::StoreMark>> Save(std::string_view key, std::string_view plaintext,
                                                   std::chrono::milliseconds time_to_live,
                                                   openapi::StoreLock* lock) override;
  // True while the store is down; false for a token not saved, once it is
  // back; else whether the version has not changed since the mark was made.
  bool Current(const openapi::StoreMark& mark) override;
  // ("store", "redis HOST:PORT").
  log::LogField Place() const override { return {"store", where_}; }

  // True while an outage lasts (as far as the last use or version read saw).
  bool down() const { return down_.load(std::memory_order_acquire); }

 private:
  class Held;

  // The version read every version_period until the store ends, on a
  // thread of its own that the first use starts.
  void Watch();
  void StartWatching();
  // Notes what a use of the store came to: a kStoreDown error begins an
  // outage, a success ends one; each logged once.
  void Note(const Error& error);
  void Worked();
  Error DownError() const;

  const std::unique_ptr<TokenBackend> backend_;
  const SharedTiming timing_;
  const openapi::token_cache::RandomSource random_;
  const std::string where_;

  // Notes |version| as read or written: a version other than the last one
  // seen counts as a change. Gives the count of changes.
  uint64_t Observe(int64_t version);

  std::atomic<bool> down_{false};
  std::mutex seen_mu_;
  int64_t version_ = 0;            // under seen_mu_: the version last read or written
  std::atomic<uint64_t> seen_{0};  // changed under seen_mu_: the changes of version_
  std::mutex health_mu_;           // one outage line, one return line

  std::once_flag watch_started_;
  std::mutex watch_mu_;
  std::condition_variable watch_wake_;
  bool ending_ = false;  // under watch_mu_
  std::thread watcher_;
};

}  // namespace orvane::store
