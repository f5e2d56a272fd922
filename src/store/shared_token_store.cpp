#include "store/shared_token_store.h"

#include <algorithm>
#include <utility>

#include "log/log.h"
#include "messages.h"
#include "platform/platform.h"

namespace orvane::store {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a pause of the lock wait looks for a stop request.
constexpr milliseconds kStopPoll(20);

// Pauses for |pause|, looking for a stop request every kStopPoll: false when
// one arrived.
bool PauseUnlessStopped(milliseconds pause) {
  const SteadyClock::time_point end = SteadyClock::now() + pause;
  for (;;) {
    if (platform::StopEndsCalls()) return false;
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(end - now, kStopPoll));
  }
}

}  // namespace

// The lock taken with |ticket|, released (compare and delete) when destroyed.
class SharedTokenStore::Held final : public openapi::StoreLock {
 public:
  Held(SharedTokenStore& store, std::string ticket) : store_(store), ticket_(std::move(ticket)) {}
  ~Held() override {
    if (store_.down()) return;  // it expires by itself
    Expected<bool> released = store_.backend_->Unlock(ticket_);
    if (!released) store_.Note(released.error());
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  const std::string& ticket() const { return ticket_; }

 private:
  SharedTokenStore& store_;
  const std::string ticket_;
};

SharedTokenStore::SharedTokenStore(std::unique_ptr<TokenBackend> backend, SharedTiming timing,
                                   openapi::token_cache::RandomSource random)
    : backend_(std::move(backend)), timing_(timing), random_(random), where_(backend_->Where()) {}

SharedTokenStore::~SharedTokenStore() {
  {
    const std::lock_guard<std::mutex> lock(watch_mu_);
    ending_ = true;
  }
  watch_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

Error SharedTokenStore::DownError() const {
  return Error{ErrorKind::kStoreDown, "token " + where_ + " is down"};
}

void SharedTokenStore::Note(const Error& error) {
  if (!Down(error)) return;
  const std::lock_guard<std::mutex> lock(health_mu_);
  if (down_.load(std::memory_order_relaxed)) return;
  down_.store(true, std::memory_order_release);
  log::Line(
      "the token store cannot be reached: calls go on with the token in memory, and a token due "
      "for refresh is fetched without the lock",
      {{"store", where_}, {"error", error.text}});
}

void SharedTokenStore::Worked() {
  if (!down_.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> lock(health_mu_);
  if (!down_.load(std::memory_order_relaxed)) return;
  down_.store(false, std::memory_order_release);
  log::Line("the token store answers again", {{"store", where_}});
}

uint64_t SharedTokenStore::Observe(int64_t version) {
  const std::lock_guard<std::mutex> lock(seen_mu_);
  if (version != version_) {
    version_ = version;
    seen_.fetch_add(1, std::memory_order_release);
  }
  return seen_.load(std::memory_order_relaxed);
}

void SharedTokenStore::Watch() {
  std::unique_lock<std::mutex> lock(watch_mu_);
  for (;;) {
    if (watch_wake_.wait_for(lock, timing_.version_period, [this] { return ending_; })) return;
    lock.unlock();
    Expected<int64_t> version = backend_->Version();
    if (version) {
      Observe(*version);
      Worked();
    } else {
      Note(version.error());
    }
    lock.lock();
  }
}

Expected<std::string> SharedTokenStore::Load(std::string_view key, openapi::StoreMark* mark) {
  StartWatching();
  {
    const std::lock_guard<std::mutex> lock(seen_mu_);
    *mark = openapi::StoreMark{std::nullopt, version_, seen_.load(std::memory_order_relaxed), true};
  }
  if (down()) return Fail(DownError());
  Expected<Versioned> read = backend_->Read();
  if (!read) {
    Note(read.error());
    return Fail(read.error());
  }
  Worked();
  mark->seen = Observe(read->version);
  mark->version = read->version;
  if (!read->sealed) return Fail(ErrorKind::kNotFound, "no token stored in the token " + where_);
  return openapi::token_cache::Open(key, *read->sealed);
}

Expected<std::unique_ptr<openapi::StoreLock>> SharedTokenStore::Lock(
    milliseconds wait, const std::function<bool()>& stored) {
  const SteadyClock::time_point deadline = SteadyClock::now() + wait;
  milliseconds pause = timing_.first_pause;
  for (;;) {
    if (down()) return Fail(DownError());
    Expected<std::optional<std::string>> ticket = backend_->TryLock(timing_.lock_timeout);
    if (!ticket) {
      Note(ticket.error());
      return Fail(ticket.error());
    }
    Worked();
    if (*ticket) {
      return std::unique_ptr<openapi::StoreLock>(
          std::make_unique<Held>(*this, std::move(**ticket)));
    }
    // Another server refreshes: its token, once stored, ends the wait.
    if (stored()) return std::unique_ptr<openapi::StoreLock>();
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= deadline) {
      return Fail(ErrorKind::kTimedOut, "another server held the refresh lock of the token " +
                                            where_ + " for longer than " +
                                            std::to_string(wait.count()) + " ms");
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
    if (!PauseUnlessStopped(std::min(pause, left + milliseconds(1)))) {
      return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled));
    }
    pause = std::min(pause * 2, timing_.longest_pause);
  }
}

Expected<std::optional<openapi::StoreMark>> SharedTokenStore::Save(std::string_view key,
                                                                   std::string_view plaintext,
                                                                   milliseconds time_to_live,
                                                                   openapi::StoreLock* lock) {
  if (time_to_live.count() < 1) {
    // A token that has expired already is not worth storing.
    return std::optional<openapi::StoreMark>(openapi::StoreMark{std::nullopt, 0, 0, false});
  }
  if (down()) return Fail(DownError());
  Expected<std::string> sealed = openapi::token_cache::Seal(key, plaintext, random_);
  if (!sealed) return Fail(sealed.error());
  const auto* held = dynamic_cast<const Held*>(lock);
  Expected<std::optional<int64_t>> written =
      backend_->Write(*sealed, time_to_live, held != nullptr ? held->ticket() : "");
  if (!written) {
    Note(written.error());
    return Fail(written.error());
  }
  Worked();
  if (!*written) return std::optional<openapi::StoreMark>();
  const uint64_t seen = Observe(**written);
  return std::optional<openapi::StoreMark>(openapi::StoreMark{std::nullopt, **written, seen, true});
}

void SharedTokenStore::StartWatching() {
  std::call_once(watch_started_, [this] { watcher_ = std::thread([this] { Watch(); }); });
}

bool SharedTokenStore::Current(const openapi::StoreMark& mark) {
  StartWatching();
  if (down()) return true;
  if (!mark.saved) return false;
  return seen_.load(std::memory_order_acquire) == mark.seen;
}

}  // namespace orvane::store
