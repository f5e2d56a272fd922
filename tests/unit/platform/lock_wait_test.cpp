// The bounded wait for a file lock, over tries of the test's own: what ends
// it is told by the error's kind.

#include "platform/lock_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPath = "/tmp/x.lock";

TEST(WaitForLock, EndsWithTheKindOfWhatEndedIt) {
  const struct {
    const char* name;
    int busy_tries;   // tries that find the lock busy before the last one
    bool last_fails;  // the last try fails (else it locks)
    std::chrono::milliseconds timeout;
    std::optional<ErrorKind> kind;  // none: locked
    std::string text;
  } cases[] = {
      {"free at once", 0, false, 0ms, std::nullopt, ""},
      {"free after three busy tries", 3, false, 2000ms, std::nullopt, ""},
      {"busy for the whole wait", 1000000, false, 60ms, ErrorKind::kTimedOut,
       "lock /tmp/x.lock: still held by another process after 60 ms"},
      {"busy with no time to wait", 1000000, false, 0ms, ErrorKind::kTimedOut,
       "lock /tmp/x.lock: still held by another process after 0 ms"},
      {"a try that fails", 2, true, 2000ms, ErrorKind::kOther,
       "lock /tmp/x.lock: input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tries = 0;
    const auto start = Clock::now();
    const Expected<void> waited = WaitForLock(kPath, c.timeout, [&]() -> LockTry {
      if (tries++ < c.busy_tries) return LockAttempt::kBusy;
      if (c.last_fails) return Fail("lock /tmp/x.lock: input/output error");
      return LockAttempt::kLocked;
    });
    const auto took = Clock::now() - start;
    EXPECT_EQ(waited ? std::nullopt : std::optional(waited.error().kind), c.kind);
    EXPECT_EQ(waited ? "" : waited.error().text, c.text);
    EXPECT_GE(took, c.kind == ErrorKind::kTimedOut ? c.timeout : 0ms);
    EXPECT_LT(took, c.timeout + 1000ms);
  }
}

// A stop request is the process's own for good, so it is raised in a child.
TEST(WaitForLockDeathTest, AStopRequestEndsTheWaitAsAStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallStopHandlers();
        std::raise(SIGINT);
        const auto start = Clock::now();
        const Expected<void> waited =
            WaitForLock(kPath, 60000ms, []() -> LockTry { return LockAttempt::kBusy; });
        const bool stopped = !waited && waited.error().kind == ErrorKind::kStopped &&
                             waited.error().text == "lock /tmp/x.lock: context canceled" &&
                             Clock::now() - start < 5000ms;
        std::_Exit(stopped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::platform
