#include "openapi/access_token.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "json/reader.h"
#include "log/log.h"
#include "messages.h"
#include "openapi/envelope.h"
#include "payload/token.h"
#include "platform/platform.h"

namespace orvane::openapi {
namespace {

// How long a refresh waits while another server refreshes: longer than one
// token request may take, so that a working holder is always waited for. A
// waiter that gave up while the holder still fetched would fetch a token of
// its own, and that fetch revokes the holder's.
constexpr std::chrono::milliseconds kRefreshLockWait = http::kTimeLimit + std::chrono::seconds(5);
static_assert(kRefreshLockWait > http::kTimeLimit,
              "the refresh lock is waited for longer than a token request may take");
// How often a call that waits for a refresh of this process looks for a stop
// request: the longest pause of the lock wait.
constexpr std::chrono::milliseconds kStopPoll(20);

// The token endpoint, declared as the tool tables declare theirs.
constexpr Endpoint kTokenEndpoint{http::Method::kPost, "/open/v1/access_token",
                                  Arguments::kJsonBody, &payload::GetAccessTokenData};

// Checks the envelope's "data" against the token record and fills |*out|.
// A missing or null "data" (or member) leaves the record (or field) empty.
Expected<void> DecodeTokenData(const BaseResp& envelope, AccessToken* out) {
  if (auto fits = envelope.ParseData(&payload::GetAccessTokenData); !fits) return fits;
  if (!envelope.Data || !envelope.Data->is_object()) return {};
  if (const Json* v = json::FindMember(*envelope.Data, "access_token"); v && v->is_string()) {
    out->token = v->get<std::string>();
  }
  if (const Json* v = json::FindMember(*envelope.Data, "expire_in"); v && v->is_number_integer()) {
    out->expire_in = v->get<int64_t>();
  }
  return {};
}

// What a read of the cache leads to.
enum class Verdict {
  kUse,      // a valid token
  kFail,     // the file is there but cannot be read, or the cipher cannot be set up
  kRefresh,  // missing, stale or expired: fetch a fresh token
};

struct CacheRead {
  AccessToken token;
  std::string err;  // why the cache could not be used, when there is a fault
  // The kind of error that kept the cache from use; none when it holds a
  // token reply. kDamaged: the content is unusable (truncated, damaged,
  // sealed under another key, or no token reply).
  std::optional<ErrorKind> fault;
  bool opened = false;  // the file opened with the key (a fault lies in what it holds)
  // What the log may say of a fault: the error without any text the reader
  // quoted from the stored reply, which holds the token. For unusable
  // content |err| is the same text.
  std::string log_text;
};

// Opens the stored token with |key|, its mark in |*mark|, and decodes the
// token reply. A plaintext that is not a token reply counts as unusable
// content.
CacheRead ReadCache(TokenStore& store, std::string_view key, StoreMark* mark) {
  CacheRead read;
  Expected<std::string> opened = store.Load(key, mark);
  if (!opened) {
    read.fault = opened.error().kind;
    read.err = std::move(opened.error().text);
    read.log_text = read.err;
    return read;
  }
  read.opened = true;
  Expected<BaseResp> envelope = ParseEnvelope(*opened);
  if (!envelope) {
    read.fault = ErrorKind::kDamaged;
    read.err = read.log_text = messages::kJsonUnparsable;
    return read;
  }
  if (auto decoded = DecodeTokenData(*envelope, &read.token); !decoded) {
    read.fault = ErrorKind::kDamaged;
    read.token = {};
    read.err = std::string(messages::kDataUnparsable)
                   .append(messages::kFullWidthColon)
                   .append(decoded.error().text);
    read.log_text = messages::kDataUnparsable;
    return read;
  }
  read.token.raw = std::move(*opened);
  return read;
}

// A token that has not expired, though it may be due for a refresh: one that
// calls may still be using.
bool Unexpired(const AccessToken& token, int64_t now) {
  return !token.token.empty() && now < token.expire_in;
}

// A cached token is used while it is not empty and the refresh margin still
// lies before its expiry.
bool Valid(const AccessToken& token, int64_t now) {
  return !token.token.empty() && now + TokenSource::kRefreshMargin < token.expire_in;
}

// What is no regular file of at most the cache's size is never read, only
// replaced.
bool NotAFile(ErrorKind kind) {
  return kind == ErrorKind::kNotRegular || kind == ErrorKind::kTooLarge;
}

Verdict Judge(const CacheRead& read, int64_t now) {
  if (!read.fault) return Valid(read.token, now) ? Verdict::kUse : Verdict::kRefresh;
  const ErrorKind kind = *read.fault;
  // Missing, damaged or no file: replaced by a fresh token; a store that is
  // down: a token fetched without it. Anything else (unreadable, a cipher
  // that cannot be set up) ends the call.
  if (kind == ErrorKind::kNotFound || kind == ErrorKind::kDamaged || NotAFile(kind) ||
      kind == ErrorKind::kStoreDown) {
    return Verdict::kRefresh;
  }
  return Verdict::kFail;
}

}  // namespace

TokenSource::TokenSource(Credentials credentials, Client& client, Clock clock,
                         token_cache::RandomSource random, Saver save)
    : TokenSource(credentials, client,
                  std::make_unique<token_cache::FileStore>(credentials.source_dir, random, save),
                  clock) {}

TokenSource::TokenSource(Credentials credentials, Client& client, std::unique_ptr<TokenStore> store,
                         Clock clock)
    : credentials_(std::move(credentials)),
      client_(client),
      clock_(clock),
      store_(std::move(store)) {}

TokenSource::~TokenSource() {
  {
    const std::lock_guard<std::mutex> lock(flight_mu_);
    ending_ = true;
  }
  refresh_wanted_.notify_all();
  if (refresher_.joinable()) refresher_.join();
}

std::optional<AccessToken> TokenSource::KeptToken() {
  // The kept token serves while the store still holds it (the file that held
  // it is unchanged, the store's version is the same) and the token is not
  // yet due for a refresh.
  const int64_t now = clock_();
  std::shared_ptr<const Kept> kept;
  {
    const std::shared_lock<std::shared_mutex> lock(kept_mu_);
    kept = kept_;
  }
  if (kept && Valid(kept->token, now) && store_->Current(kept->mark)) {
    return kept->token;
  }
  return std::nullopt;
}

Expected<AccessToken> TokenSource::Get() {
  if (!credentials_.secret_error.empty()) return Fail(credentials_.secret_error);
  // Read before anything else: a refresh that ends after this serves the call.
  const uint64_t ended_before = flights_ended_.load(std::memory_order_acquire);
  if (std::optional<AccessToken> kept = KeptToken()) return std::move(*kept);
  return Shared(ended_before);
}

void TokenSource::GetAsync(TokenDone done) {
  if (!credentials_.secret_error.empty()) return done(Fail(credentials_.secret_error));
  const uint64_t ended_before = flights_ended_.load(std::memory_order_acquire);
  if (std::optional<AccessToken> kept = KeptToken()) return done(std::move(*kept));
  std::unique_lock<std::mutex> lock(flight_mu_);
  if (flight_) {
    flight_->waiters.push_back(std::move(done));
    return;
  }
  // As in Shared: a refresh that ended since this call began serves it.
  if (last_flight_ && flights_ended_.load(std::memory_order_relaxed) != ended_before) {
    Expected<AccessToken> outcome = last_flight_->outcome;
    lock.unlock();
    return done(std::move(outcome));
  }
  flight_ = std::make_shared<Flight>();
  flight_->waiters.push_back(std::move(done));
  to_run_ = flight_;
  if (!refresher_.joinable()) refresher_ = std::thread([this] { RefreshLoop(); });
  lock.unlock();
  refresh_wanted_.notify_all();
}

void TokenSource::RefreshLoop() {
  std::unique_lock<std::mutex> lock(flight_mu_);
  for (;;) {
    refresh_wanted_.wait(lock, [this] { return ending_ || to_run_ != nullptr; });
    if (to_run_ == nullptr) return;  // ending
    const std::shared_ptr<Flight> flight = std::move(to_run_);
    to_run_.reset();
    lock.unlock();
    Fly(flight);
    lock.lock();
  }
}

Expected<AccessToken> TokenSource::Fly(const std::shared_ptr<Flight>& flight) {
  Expected<AccessToken> outcome = Refresh();
  std::vector<TokenDone> waiters;
  {
    const std::lock_guard<std::mutex> lock(flight_mu_);
    flight->outcome = outcome;
    flight->done = true;
    waiters.swap(flight->waiters);
    last_flight_ = flight;
    flight_.reset();
    flights_ended_.fetch_add(1, std::memory_order_release);
  }
  flight_ended_.notify_all();
  for (TokenDone& done : waiters) done(outcome);
  return outcome;
}

Expected<AccessToken> TokenSource::Shared(uint64_t ended_before) {
  std::unique_lock<std::mutex> lock(flight_mu_);
  if (flight_) {
    const std::shared_ptr<Flight> flight = flight_;
    return Await(*flight, lock);
  }
  // A refresh began and ended while this call looked at the kept token: its
  // outcome is as fresh as one of this call's own, and a failure is not
  // tried again at once.
  if (last_flight_ && flights_ended_.load(std::memory_order_relaxed) != ended_before) {
    return last_flight_->outcome;
  }
  const std::shared_ptr<Flight> flight = std::make_shared<Flight>();
  flight_ = flight;
  lock.unlock();
  return Fly(flight);
}

Expected<AccessToken> TokenSource::Await(const Flight& flight, std::unique_lock<std::mutex>& lock) {
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point deadline = SteadyClock::now() + kRefreshLockWait;
  while (!flight.done) {
    if (platform::StopEndsCalls()) {
      return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled));
    }
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= deadline) {
      return Fail(ErrorKind::kTimedOut,
                  "the token refresh under way in this server took longer than " +
                      std::to_string(kRefreshLockWait.count()) +
                      " ms; nothing was sent for this call");
    }
    // A stop request wakes no one: it is looked for as often as the lock
    // wait looks for one.
    flight_ended_.wait_until(lock, std::min(now + kStopPoll, deadline));
  }
  return flight.outcome;
}

void TokenSource::Keep(std::shared_ptr<const Kept> kept) {
  const std::unique_lock<std::shared_mutex> lock(kept_mu_);
  kept_ = std::move(kept);
}

Expected<AccessToken> TokenSource::Refresh() {
  std::shared_ptr<const Kept> before;
  {
    const std::shared_lock<std::shared_mutex> lock(kept_mu_);
    before = kept_;
  }
  Keep(nullptr);
  // The key depends only on the id and the secret, which stay the same for
  // the life of the process: it is derived once.
  if (!key_) {
    auto derived = token_cache::DeriveKey(credentials_.app_id, credentials_.app_secret);
    if (!derived) return Fail(derived.error());
    key_ = std::move(*derived);
  }
  const std::string& key = *key_;
  StoreMark mark;
  CacheRead cached = ReadCache(*store_, key, &mark);
  // A token kept in memory only (fetched while the store was down) gives way
  // only to a stored token fetched after it, which expires later: an older
  // one may have been revoked by that fetch.
  auto judge = [&] {
    const Verdict verdict = Judge(cached, clock_());
    if (verdict == Verdict::kUse && before && !before->mark.saved &&
        cached.token.expire_in <= before->token.expire_in) {
      return Verdict::kRefresh;
    }
    return verdict;
  };
  auto down = [&cached] { return cached.fault && *cached.fault == ErrorKind::kStoreDown; };
  Verdict verdict = judge();
  // When a refresh is due, servers that share the store refresh one at a
  // time: the one that waited reads the store again and reuses what the
  // other fetched, since each fetch may revoke the token before it. The lock
  // is held until the fresh token is saved.
  std::unique_ptr<StoreLock> lock;
  bool store_down = down();
  if (verdict == Verdict::kRefresh && !store_down) {
    if (!cached.fault && Unexpired(cached.token, clock_())) {
      // Before the lock, so that a server that dies meanwhile holds none.
      // Short, and not cut by a stop: the calls waiting for this refresh are
      // calls in flight, which a stop lets finish.
      std::this_thread::sleep_for(kRevocationSettle);
    }
    Expected<std::unique_ptr<StoreLock>> held = store_->Lock(kRefreshLockWait, [&] {
      cached = ReadCache(*store_, key, &mark);
      verdict = judge();
      return verdict == Verdict::kUse;
    });
    if (held && *held) {
      lock = std::move(*held);
      cached = ReadCache(*store_, key, &mark);
      verdict = judge();
    } else if (held) {
      // The token waited for is stored: |verdict| says kUse.
    } else if (held.error().kind == ErrorKind::kStopped) {
      // The server is stopping: the call ends as the stop it is.
      return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled));
    } else if (held.error().kind == ErrorKind::kTimedOut) {
      log::Line("token refresh goes on without the lock: " + held.error().text);
    } else if (TokenStore::Down(held.error())) {
      store_down = true;
    }
    // Otherwise no lock can be had here (a read-only folder, say): refresh
    // as a single server would.
    store_down = store_down || down();
  }
  switch (verdict) {
    case Verdict::kUse:
      Keep(std::make_shared<const Kept>(Kept{cached.token, mark}));
      return std::move(cached.token);
    case Verdict::kFail:
      return Fail(std::move(cached.err));
    case Verdict::kRefresh:
      break;
  }
  if (store_down) {
    log::Line(
        "the token store cannot be reached: a token is fetched without the refresh lock and kept "
        "in memory");
  }
  if (cached.fault && (*cached.fault == ErrorKind::kDamaged || NotAFile(*cached.fault))) {
    // A cache that cannot be used (damaged, sealed under a key since
    // rotated, or no small regular file) is stale: note why, without its
    // content, and replace it with a fresh token.
    log::Line(cached.log_text, {store_->Place()});
  }
  // A store that lost everything it held (a Redis server restarted empty:
  // its version is back to 0) while this server keeps a valid token it had
  // stored there: that token is written back, not replaced, since a fetch
  // would revoke it for every server still using it.
  if (before && before->mark.saved && before->mark.version != 0 && mark.version == 0 &&
      cached.fault && *cached.fault == ErrorKind::kNotFound && Valid(before->token, clock_())) {
    return StoreAndKeep(before->token, std::move(lock), store_down);
  }
  Expected<AccessToken> fetched = Fetch();
  if (!fetched) return fetched;
  return StoreAndKeep(std::move(*fetched), std::move(lock), store_down);
}

Expected<AccessToken> TokenSource::StoreAndKeep(AccessToken token, std::unique_ptr<StoreLock> lock,
                                                bool down_said) {
  const auto time_to_live = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::seconds(token.expire_in - clock_()));
  const auto keep_unsaved = [&] {
    Keep(std::make_shared<const Kept>(Kept{token, StoreMark{std::nullopt, 0, 0, false}}));
    return token;
  };
  for (int attempt = 0;; ++attempt) {
    Expected<std::optional<StoreMark>> saved =
        store_->Save(*key_, token.raw, time_to_live, lock.get());
    if (!saved && !TokenStore::Down(saved.error())) return Fail(saved.error());
    if (!saved) {
      if (!down_said) {
        log::Line(
            "the token store cannot be reached: the new token is kept in memory, and stored by the "
            "refresh after the store is back");
      }
      return keep_unsaved();
    }
    if (*saved) {
      // The mark of the value written, not of what the store holds now:
      // should another server have replaced it already, its token is read
      // next time.
      Keep(std::make_shared<const Kept>(Kept{token, **saved}));
      return token;
    }
    // The lock expired while the token was fetched: another server may have
    // taken it and fetched since, which revokes this token. Its token, once
    // stored, is used; if none comes, this one is stored under the lock.
    lock.reset();
    if (attempt > 0) return keep_unsaved();
    log::Line(
        "the refresh lock expired before the new token was stored: the token the server that "
        "took the lock stores is used, else this one is stored once the lock is free");
    StoreMark mark;
    CacheRead cached;
    auto newer = [&] {
      cached = ReadCache(*store_, *key_, &mark);
      return !cached.fault && Valid(cached.token, clock_()) &&
             cached.token.expire_in >= token.expire_in && cached.token.raw != token.raw;
    };
    Expected<std::unique_ptr<StoreLock>> held = store_->Lock(kRefreshLockWait, newer);
    if (held && *held) {
      lock = std::move(*held);
      if (!newer()) continue;
    } else if (!held) {
      if (held.error().kind == ErrorKind::kStopped) {
        return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled));
      }
      return keep_unsaved();
    }
    Keep(std::make_shared<const Kept>(Kept{cached.token, mark}));
    return std::move(cached.token);
  }
}

CacheState TokenSource::Peek() {
  using Kind = CacheState::Kind;
  auto key = token_cache::DeriveKey(credentials_.app_id, credentials_.app_secret);
  if (!key) return {Kind::kUnreadable, 0, key.error().text};
  StoreMark mark;
  const CacheRead cached = ReadCache(*store_, *key, &mark);
  if (!cached.fault) {
    return {Valid(cached.token, clock_()) ? Kind::kValid : Kind::kDue, cached.token.expire_in, ""};
  }
  const ErrorKind fault = *cached.fault;
  if (fault == ErrorKind::kNotFound) return {Kind::kAbsent, 0, ""};
  if (fault == ErrorKind::kStoreDown) return {Kind::kStoreDown, 0, cached.log_text};
  if (fault == ErrorKind::kDamaged) {
    return {Kind::kUnusable, 0,
            cached.opened ? "damaged: it opens but holds no token reply"
                          : "sealed under other credentials, or damaged"};
  }
  if (NotAFile(fault)) {
    return {Kind::kUnusable, 0, "not a regular file of at most 64 KiB (" + cached.log_text + ")"};
  }
  return {Kind::kUnreadable, 0, cached.log_text};
}

Expected<AccessToken> TokenSource::Fetch() {
  const Json params = {{"app_id", credentials_.app_id}, {"secret_key", credentials_.app_secret}};
  // The reply holds the token itself, so it never goes into a log line.
  Expected<std::string> reply =
      client_.Call(kTokenEndpoint, params, "", ReplyLogging::kWithoutBody);
  if (!reply) return Fail(reply.error());
  // Call has checked the envelope and the payload's shape; read the record.
  Expected<BaseResp> envelope = ParseEnvelope(*reply);
  if (!envelope) return Fail(envelope.error());
  AccessToken fetched;
  if (auto decoded = DecodeTokenData(*envelope, &fetched); !decoded) return Fail(decoded.error());
  fetched.raw = std::move(*reply);
  return fetched;
}

}  // namespace orvane::openapi
