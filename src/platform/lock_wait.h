#pragma once
// The bounded wait for a file lock, the same on every system; only one try
// at the lock is the platform files' own.

#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace orvane::platform {

enum class LockAttempt {
  kLocked,  // the lock is held now
  kBusy,    // another holder has it: try again
  kFailed,  // it cannot be had at all; the try has said why in the error
};

// Calls |try_lock| until it locks or fails, pausing between tries (1 ms,
// doubling up to 20 ms), for at most |timeout| in all. A lock still busy then
// gives kTimedOut and "lock PATH: still held by another process after N ms"
// in |*err|; a failed try gives kUnavailable. A stop request seen between
// tries ends the wait with kStopped and "lock PATH: context canceled".
FileLock::Status WaitForLock(const std::string& path, std::chrono::milliseconds timeout,
                             const std::function<LockAttempt()>& try_lock, std::string* err);

}  // namespace orvane::platform
