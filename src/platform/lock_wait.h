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
};

// What one try at the lock gives: kLocked or kBusy, or the error of a lock
// that cannot be had at all.
using LockTry = Expected<LockAttempt>;

// Calls |try_lock| until it locks or fails, pausing between tries (1 ms,
// doubling up to 20 ms), for at most |timeout| in all. A lock still busy then
// gives kTimedOut and "lock PATH: still held by another process after N ms";
// a failed try gives its own error. A stop request seen between tries ends
// the wait with kStopped and "lock PATH: context canceled".
Expected<void> WaitForLock(const std::string& path, std::chrono::milliseconds timeout,
                           const std::function<LockTry()>& try_lock);

}  // namespace orvane::platform
