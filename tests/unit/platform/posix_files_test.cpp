// The lock that serialises token refreshes between processes. flock locks
// belong to an open file, so two FileLock objects in one process contend
// like two processes do.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/temp_files.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvane::testing::TempDir;
using Status = FileLock::Status;

TEST(FileLock, CreatesTheLockFileOwnerOnlyAndHoldsItExclusively) {
  TempDir dir;
  const std::string path = dir.path() + "/cache.lock";
  FileLock first;
  std::string err;
  ASSERT_EQ(FileLock::Acquire(path, 0ms, &first, &err), Status::kLocked) << err;
  EXPECT_TRUE(first.held());
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  FileLock second;
  EXPECT_EQ(FileLock::Acquire(path, 0ms, &second, &err), Status::kTimedOut);
  EXPECT_FALSE(second.held());
  EXPECT_NE(err.find(path), std::string::npos) << err;

  // Moving hands the lock on; the moved-from object releases nothing.
  FileLock moved(std::move(first));
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(moved.held());
  EXPECT_EQ(FileLock::Acquire(path, 0ms, &second, &err), Status::kTimedOut);
  moved = FileLock();
  EXPECT_EQ(FileLock::Acquire(path, 0ms, &second, &err), Status::kLocked) << err;
  EXPECT_TRUE(fs::exists(path));  // the file stays for the next holder
}

TEST(FileLock, SecondHolderWaitsUntilTheFirstReleases) {
  TempDir dir;
  const std::string path = dir.path() + "/cache.lock";
  auto first = std::make_unique<FileLock>();
  std::string err;
  ASSERT_EQ(FileLock::Acquire(path, 0ms, first.get(), &err), Status::kLocked) << err;

  const auto start = Clock::now();
  auto waiter = std::async(std::launch::async, [&] {
    FileLock second;
    std::string second_err;
    const Status status = FileLock::Acquire(path, 5000ms, &second, &second_err);
    return std::make_pair(status, Clock::now());
  });
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  first.reset();
  const auto [status, acquired_at] = waiter.get();
  EXPECT_EQ(status, Status::kLocked);
  EXPECT_GE(acquired_at - start, 300ms);
  EXPECT_LT(acquired_at - start, 2000ms);
}

TEST(FileLock, WaitEndsAtTheTimeout) {
  TempDir dir;
  const std::string path = dir.path() + "/cache.lock";
  FileLock first, second;
  std::string err;
  ASSERT_EQ(FileLock::Acquire(path, 0ms, &first, &err), Status::kLocked) << err;
  const auto start = Clock::now();
  EXPECT_EQ(FileLock::Acquire(path, 250ms, &second, &err), Status::kTimedOut);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 1000ms);
  EXPECT_FALSE(second.held());
}

TEST(FileLock, UnavailableWhereNoRegularLockFileCanBeOpened) {
  const struct {
    const char* name;
    const char* lock_name;  // the lock file's path below the temporary folder
    std::function<void(const std::string& dir, const std::string& path)> prepare;
  } cases[] = {
      {"missing folder", "missing/x.lock", [](const std::string&, const std::string&) {}},
      {"symbolic link", "x.lock",
       [](const std::string& dir, const std::string& path) {
         fs::create_symlink(dir + "/target", path);
       }},
      {"folder", "x.lock",
       [](const std::string&, const std::string& path) { fs::create_directory(path); }},
      {"FIFO", "x.lock",
       [](const std::string&, const std::string& path) { mkfifo(path.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/" + c.lock_name;
    c.prepare(dir.path(), path);
    FileLock lock;
    std::string err;
    EXPECT_EQ(FileLock::Acquire(path, 100ms, &lock, &err), Status::kUnavailable);
    EXPECT_FALSE(lock.held());
    EXPECT_NE(err.find("x.lock"), std::string::npos) << err;
    // A link is never followed: its target is not created.
    EXPECT_FALSE(fs::exists(dir.path() + "/target"));
  }
}

}  // namespace
}  // namespace orvane::platform
