// The lock that serialises token refreshes between processes (flock locks
// belong to an open file, so two FileLock objects in one process contend
// like two processes do), the stamp of a replaced file, and what a folder is
// like.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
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

// Makes the folder |path| with exactly the permission bits |mode|.
std::string MakeFolder(const std::string& path, mode_t mode) {
  EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
  return path;
}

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

TEST(ReplaceFile, GivesTheStampOfTheFileItWrote) {
  TempDir dir;
  const std::string path = dir.path() + "/access_token.json";
  std::optional<FileStamp> before;
  for (const std::string content : {"first", "second, longer", "third, as long"}) {
    SCOPED_TRACE(content);
    const Expected<FileStamp> written = ReplaceFile(path, content, 0600);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(written->size, content.size());
    EXPECT_EQ(StampOf(path), *written);
    // Each replace is a new file, told apart from the one before.
    EXPECT_NE(before, *written);
    before = *written;
  }
}

TEST(InspectFolder, TellsWhetherOthersCanChangeAFolder) {
  const bool root = geteuid() == 0;
  struct Expect {
    bool exists, is_folder, writable_by_others, owned_by_other_user, writable;
  };
  const struct {
    const char* name;
    // Makes what is inspected below |dir| and gives its path; "" when this
    // system cannot make it.
    std::function<std::string(const std::string& dir)> make;
    Expect expect;
  } cases[] = {
      {"private folder",
       [](const std::string& dir) { return MakeFolder(dir + "/f", 0700); },
       {true, true, false, false, true}},
      {"others may read",
       [](const std::string& dir) { return MakeFolder(dir + "/f", 0755); },
       {true, true, false, false, true}},
      {"the group may write",
       [](const std::string& dir) { return MakeFolder(dir + "/f", 0770); },
       {true, true, true, false, true}},
      {"anyone may write",
       [](const std::string& dir) { return MakeFolder(dir + "/f", 0777); },
       {true, true, true, false, true}},
      // Root may write anywhere.
      {"read only",
       [](const std::string& dir) { return MakeFolder(dir + "/f", 0500); },
       {true, true, false, false, root}},
      {"another user's folder",
       [](const std::string& dir) {
         const std::string path = MakeFolder(dir + "/f", 0700);
         return chown(path.c_str(), 65534, 65534) == 0 ? path : "";
       },
       {true, true, false, true, root}},
      {"a link to a folder",
       [](const std::string& dir) {
         MakeFolder(dir + "/f", 0777);
         fs::create_directory_symlink(dir + "/f", dir + "/link");
         return dir + "/link";
       },
       {true, true, true, false, true}},
      {"a file",
       [](const std::string& dir) {
         ::orvane::testing::WriteFile(dir + "/file", "x");
         return dir + "/file";
       },
       {true, false, false, false, false}},
      {"nothing",
       [](const std::string& dir) { return dir + "/missing"; },
       {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.make(dir.path());
    if (path.empty()) {
      std::cout << "not checked here (needs root): " << c.name << "\n";
      continue;
    }
    const FolderInfo info = InspectFolder(path);
    EXPECT_EQ(info.exists, c.expect.exists);
    EXPECT_EQ(info.is_folder, c.expect.is_folder);
    EXPECT_EQ(info.writable_by_others, c.expect.writable_by_others);
    EXPECT_EQ(info.owned_by_other_user, c.expect.owned_by_other_user);
    EXPECT_EQ(info.writable, c.expect.writable);
    if (c.expect.exists) {
      EXPECT_EQ(info.error, "");
      EXPECT_EQ(info.absolute, fs::canonical(path).string());
    } else {
      EXPECT_EQ(info.error, "stat " + path + ": no such file or directory");
    }
  }
}

TEST(InspectFolder, AnEmptyPathIsTheWorkingFolder) {
  const FolderInfo info = InspectFolder("");
  EXPECT_TRUE(info.exists && info.is_folder) << info.error;
  EXPECT_EQ(info.absolute, fs::canonical(fs::current_path()).string());
}

}  // namespace
}  // namespace orvane::platform
