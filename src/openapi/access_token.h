#pragma once
// The access-token lifecycle: the sealed token in the store (the cache file,
// or a shared store such as Redis: openapi/token_store.h) while it is valid,
// else a fresh token from the Open API, sealed into the store for later calls.
// The token is kept in memory between calls; the store is read again only
// when it changed (the file's stamp, the store's version) or the kept token
// needs refreshing. One source serves every call of the process, from as many
// threads as call at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "openapi/client.h"
#include "openapi/token_cache.h"
#include "openapi/token_store.h"
#include "platform/platform.h"
#include "result.h"

namespace orvane::openapi {

// A token as the Open API issued it.
struct AccessToken {
  std::string token;      // "access_token"
  int64_t expire_in = 0;  // "expire_in": Unix time in seconds
  std::string raw;        // the whole token reply, byte for byte
};

// The current time in Unix seconds.
using Clock = int64_t (*)();

// Seals a fresh token reply into the cache file: token_cache::Saver.
using Saver = token_cache::Saver;

// Where the token comes from: the application's credentials and the folder
// of the cache file.
struct Credentials {
  std::string app_id;
  std::string app_secret;
  std::string source_dir;
  // Why there is no secret to use (a secret file that cannot be read); when
  // set, every Get fails with it and nothing is sent.
  std::string secret_error = {};
};

// What the store holds for these credentials, as a person would want to
// know it.
struct CacheState {
  enum class Kind {
    kAbsent,      // no cache file: a token will be fetched
    kValid,       // a token that serves until the refresh margin
    kDue,         // a token within the refresh margin or expired
    kUnusable,    // a file that will be replaced: |reason| says why
    kUnreadable,  // a file that cannot be read: every call fails; |reason|
    kStoreDown,   // a shared store that cannot be reached: |reason| says how
  };
  Kind kind = Kind::kAbsent;
  int64_t expire_in = 0;  // kValid, kDue: the token's expiry, Unix seconds
  std::string reason;     // kUnusable, kUnreadable; never quotes the content
};

// Get and Peek may be called from many threads at once; |clock|, |random| and
// |save| must allow that too.
class TokenSource {
 public:
  // The cache file in |credentials.source_dir| as the store (token_cache::
  // FileStore, with |random| and |save|). |client| must outlive the source.
  TokenSource(Credentials credentials, Client& client, Clock clock = platform::UnixSeconds,
              token_cache::RandomSource random = token_cache::SystemRandom,
              Saver save = token_cache::Save);
  // |store| as the store, which the source owns.
  TokenSource(Credentials credentials, Client& client, std::unique_ptr<TokenStore> store,
              Clock clock = platform::UnixSeconds);

  // A valid token: the kept or stored one while the refresh margin still lies
  // before its expiry, else a fresh one, fetched and sealed into the store.
  // The kept token is served without a lock held across the call and with
  // one look at the store's mark (TokenStore::Current).
  //
  // Otherwise the call refreshes, and one refresh at a time serves the whole
  // process: every call that begins before a refresh under way has ended
  // takes that refresh's outcome, the token or the failure, and sends
  // nothing of its own; a call that begins after a failure tries again. A
  // call waits for the refresh at most as long as for the refresh lock, then
  // fails with kTimedOut. Servers sharing the store refresh one at a time,
  // under the refresh lock. A store that cannot be reached fails no call: the
  // token is fetched without the lock and kept in memory, and the refresh
  // after the store is back stores one. A stop request that arrives while a
  // call waits
  // (for the refresh lock, or for a refresh of this process) ends the wait:
  // the call fails with kStopped, "context canceled", and nothing is fetched
  // for it.
  Expected<AccessToken> Get();

  // What Get gives, handed to a callback.
  using TokenDone = std::function<void(Expected<AccessToken>)>;

  // Get without holding the calling thread while a refresh runs. The kept
  // token (the fast path of Get) is handed to |done| at once, on this
  // thread. Otherwise |done| joins the refresh under way in this process,
  // or one is started, and is called with its outcome once it ends, on the
  // thread that ran it: the source's own refresh thread (which may wait for
  // the refresh lock and fetches with the synchronous exchange), or the
  // thread of a Get that ran it. The same sharing rules as Get hold: one
  // refresh serves every call waiting for it, and a stop request ends the
  // lock wait, and with it every waiter, with kStopped. |done| is called
  // exactly once.
  void GetAsync(TokenDone done);

  ~TokenSource();
  TokenSource(const TokenSource&) = delete;
  TokenSource& operator=(const TokenSource&) = delete;

  // Reads the store, changing nothing (no fetch, no save, no lock, no kept
  // token), and says what it holds.
  CacheState Peek();

  // A cached token is refreshed this many seconds before it expires.
  static constexpr int64_t kRefreshMargin = 300;
  // How long a refresh waits before it takes the lock, when the store holds
  // a token that has not expired: the fetch will revoke that token, and the
  // calls already sent with it, by this server or another that shares the
  // store, are answered meanwhile (every server that finds the refresh due
  // waits for the new token instead of sending more).
  static constexpr std::chrono::milliseconds kRevocationSettle{200};

 private:
  // The token last read or saved, and the store's mark of it (for a saved
  // token, the value this source wrote, even when another server has
  // replaced it since).
  struct Kept {
    AccessToken token;
    StoreMark mark;
  };
  // One refresh of this process, and what it came to once |done|.
  struct Flight {
    bool done = false;
    Expected<AccessToken> outcome = Fail("");
    std::vector<TokenDone> waiters;  // GetAsync's callbacks, called once it is done
  };

  // The kept token while it serves, without a lock held across the call.
  std::optional<AccessToken> KeptToken();
  // Runs |flight| (this process's refresh under way) and ends it.
  Expected<AccessToken> Fly(const std::shared_ptr<Flight>& flight);
  // The refresh thread: runs each flight GetAsync started.
  void RefreshLoop();

  // The outcome of the refresh under way, or of one that ended after the call
  // that read |ended_before| (the refreshes ended as it began); else that of
  // a refresh that this call runs.
  Expected<AccessToken> Shared(uint64_t ended_before);
  // Waits for |flight| to end, holding |lock| on flight_mu_ between looks.
  Expected<AccessToken> Await(const Flight& flight, std::unique_lock<std::mutex>& lock);
  // The store, else the refresh lock and a fetch: run by one call at a time.
  Expected<AccessToken> Refresh();
  Expected<AccessToken> Fetch();
  // Stores |token| (fetched, or kept and written back to a store that lost
  // it) under |lock| and keeps it; a store that is down, or a lock lost
  // under a slow fetch, are handled as Refresh says.
  Expected<AccessToken> StoreAndKeep(AccessToken token, std::unique_ptr<StoreLock> lock,
                                     bool down_said);
  void Keep(std::shared_ptr<const Kept> kept);

  const Credentials credentials_;
  Client& client_;
  const Clock clock_;
  const std::unique_ptr<TokenStore> store_;
  // The sealing key, derived by the first refresh; only the refresh under
  // way touches it.
  std::optional<std::string> key_;

  std::shared_mutex kept_mu_;
  std::shared_ptr<const Kept> kept_;  // under kept_mu_; replaced, never changed

  std::mutex flight_mu_;
  std::condition_variable flight_ended_;
  std::shared_ptr<Flight> flight_;       // under flight_mu_: the refresh under way
  std::shared_ptr<Flight> last_flight_;  // under flight_mu_: the refresh that ended last
  // How many refreshes have ended; changed under flight_mu_, read at the
  // start of every call without it.
  std::atomic<uint64_t> flights_ended_{0};
  // The refresh thread, started by the first GetAsync that needs a refresh;
  // under flight_mu_: the flight it is to run, and whether it is to end.
  std::condition_variable refresh_wanted_;
  std::shared_ptr<Flight> to_run_;
  bool ending_ = false;
  std::thread refresher_;
};

}  // namespace orvane::openapi
