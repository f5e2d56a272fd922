// What FileLock does the same on every system: ownership of the held lock
// and the bounded wait for it. One try at the lock, and releasing it, are the
// platform files' (posix_files.cpp, windows_files.cpp).
#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "messages.h"
#include "platform/file_errors.h"
#include "platform/lock_wait.h"
#include "platform/platform.h"

namespace orvane::platform {

namespace {
std::atomic<bool> calls_finish_through_stop{false};
}  // namespace

bool StopEndsCalls() { return !calls_finish_through_stop.load() && StopRequested(); }

void LetCallsFinishThroughStop() { calls_finish_through_stop.store(true); }

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Expected<void> WaitForLock(const std::string& path, std::chrono::milliseconds timeout,
                           const std::function<LockTry()>& try_lock) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds pause(1);
  for (;;) {
    const LockTry attempt = try_lock();
    if (!attempt) return Fail(attempt.error());
    if (*attempt == LockAttempt::kLocked) return {};
    if (StopEndsCalls()) {
      return Fail(ErrorKind::kStopped, PathProblem("lock", path, messages::kContextCanceled));
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return Fail(ErrorKind::kTimedOut, PathProblem("lock", path,
                                                    "still held by another process after " +
                                                        std::to_string(timeout.count()) + " ms"));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace orvane::platform
