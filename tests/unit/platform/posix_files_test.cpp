// The lock that serialises token refreshes between processes (flock locks
// belong to an open file, so two FileLock objects in one process contend
// like two processes do), the stamp of a replaced file, and what a folder is
// like.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The kind of error a try at the lock gave; none when it locked.
std::optional<ErrorKind> KindOf(const Expected<FileLock>& lock) {
  // error() is read only after the lock is known to have failed, so this check has to come first.
  if (lock) return std::nullopt;
  return lock.error().kind;
}

// Writes |content| to a new file at |path|.
void WriteText(const std::string& path, const std::string& content) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the caller reads it. Binary mode keeps the byte count equal to content.size(),
  // which the size limit rows depend on.
  std::ofstream(path, std::ios::binary) << content;
}

// Makes the folder |path| with exactly the permission bits |mode|.
std::string MakeFolder(const std::string& path, mode_t mode) {
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has to return a string.
  EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  // mkdir's mode is reduced by the process's umask, chmod's is not. With a umask of 022, mkdir
  // alone would turn 0777 into 0755 and the "anyone may write" row would test the wrong folder.
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
  return path;
}

// Follows one lock through its life: taken, refused to a second holder, moved, released and taken
// again. Every try uses 0ms, so a busy lock is reported without waiting.
TEST(FileLock, CreatesTheLockFileOwnerOnlyAndHoldsItExclusively) {
  TempDir dir;
  const std::string path = dir.path() + "/cache.lock";
  Expected<FileLock> first = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(first->held());
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link in its place would fail the regular file
  // check below.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so those must be clear
  // as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  Expected<FileLock> second = FileLock::Acquire(path, 0ms);
  EXPECT_EQ(KindOf(second), ErrorKind::kTimedOut);
  // Guards the error() call: had the second try locked, the expectation above has already failed
  // and there is no error to read.
  if (!second) {
    EXPECT_NE(second.error().text.find(path), std::string::npos) << second.error().text;
  }

  // Moving hands the lock on; the moved-from object releases nothing.
  FileLock moved(std::move(*first));
  // The Expected still has a value after the move; it is the FileLock inside it that no longer
  // holds anything.
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(moved.held());
  // Still busy, so the move did not drop the lock on the way.
  EXPECT_EQ(KindOf(FileLock::Acquire(path, 0ms)), ErrorKind::kTimedOut);
  // Assigning an empty FileLock over the holder releases what it held. The moved-from object is
  // still alive here, so the next try also shows that it kept no claim on the lock.
  moved = FileLock();
  second = FileLock::Acquire(path, 0ms);
  EXPECT_TRUE(second) << second.error().text;
  EXPECT_TRUE(fs::exists(path));  // the file stays for the next holder
}

TEST(FileLock, SecondHolderWaitsUntilTheFirstReleases) {
  TempDir dir;
  const std::string path = dir.path() + "/cache.lock";
  Expected<FileLock> first = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(first) << first.error().text;

  // Taken before the waiter starts, so the 300 ms spent in wait_for below lie wholly inside the
  // measured time.
  const auto start = Clock::now();
  // launch::async forces a thread of its own. A deferred task would not run until get(), and
  // wait_for would answer deferred instead of timeout.
  auto waiter = std::async(std::launch::async, [&] {
    // The lock lives only inside the lambda and is released when it returns; just the kind and the
    // time of acquiring leave it.
    const Expected<FileLock> second = FileLock::Acquire(path, 5000ms);
    return std::make_pair(KindOf(second), Clock::now());
  });
  // A timeout status means that the waiter is still blocked after 300 ms, with the first lock held
  // all along.
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  *first = FileLock();
  const auto [kind, acquired_at] = waiter.get();
  EXPECT_EQ(kind, std::nullopt);
  // The lower bound proves that the lock was not given early. The upper one, far below the 5000 ms
  // allowed, proves that the release ended the wait and not the deadline.
  EXPECT_GE(acquired_at - start, 300ms);
  EXPECT_LT(acquired_at - start, 2000ms);
}

TEST(FileLock, WaitEndsAtTheTimeout) {
  TempDir dir;
  const std::string path = dir.path() + "/cache.lock";
  Expected<FileLock> first = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(first) << first.error().text;
  const auto start = Clock::now();
  // The first lock is held to the end of the test, so this wait can end only by its timeout.
  const Expected<FileLock> second = FileLock::Acquire(path, 250ms);
  const auto waited = Clock::now() - start;
  EXPECT_EQ(KindOf(second), ErrorKind::kTimedOut);
  if (!second) {
    // The text gives the timeout that was asked for, not the time measured, so it can be compared
    // exactly.
    EXPECT_EQ(second.error().text, "lock " + path + ": still held by another process after 250 ms");
  }
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 1000ms);
}

// Each row puts something at the lock path, or leaves out its folder, so that no regular file can
// be opened there. All must fail with kOther, so that a caller can tell "cannot lock here" from
// "someone else holds it".
TEST(FileLock, UnavailableWhereNoRegularLockFileCanBeOpened) {
  const struct {
    const char* name;
    const char* lock_name;  // the lock file's path below the temporary folder
    std::function<void(const std::string& dir, const std::string& path)> prepare;
  } cases[] = {
      {"missing folder", "missing/x.lock", [](const std::string&, const std::string&) {}},
      {"symbolic link", "x.lock",
       [](const std::string& dir, const std::string& path) {
         // The link dangles on purpose: an open that followed it and created the file would leave
         // "target" behind, which the last check of the loop looks for.
         fs::create_symlink(dir + "/target", path);
       }},
      {"folder", "x.lock",
       [](const std::string&, const std::string& path) { fs::create_directory(path); }},
      {"FIFO", "x.lock",
       [](const std::string&, const std::string& path) { mkfifo(path.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so what one row prepares cannot reach the next.
    TempDir dir;
    const std::string path = dir.path() + "/" + c.lock_name;
    c.prepare(dir.path(), path);
    const Expected<FileLock> lock = FileLock::Acquire(path, 100ms);
    // Fatal, because the lines after it read error().
    ASSERT_FALSE(lock);
    // Unavailable: neither a wait that timed out nor one that a stop ended.
    EXPECT_EQ(lock.error().kind, ErrorKind::kOther);
    EXPECT_NE(lock.error().text.find("x.lock"), std::string::npos) << lock.error().text;
    // A link is never followed: its target is not created.
    EXPECT_FALSE(fs::exists(dir.path() + "/target"));
  }
}

// What a read of a small file gives: the content, or an error whose kind
// tells a missing file from one that is no regular file or too large.
TEST(ReadWholeFile, TellsWhatKeptItFromReading) {
  // The rows bracket the limit of 8 bytes: "12345678" is read, "123456789" is refused. A missing
  // file, a missing folder and a file standing where a folder should be all count as kNotFound,
  // though the last has a text of its own.
  const struct {
    const char* name;
    const char* file;  // below the temporary folder
    std::function<void(const std::string& dir, const std::string& path)> prepare;
    Links links;
    std::optional<ErrorKind> kind;  // none: read
    std::string text;               // after the path; or the content read
  } cases[] = {
      {"8 bytes, the limit", "f", [](auto&, auto& p) { WriteText(p, "12345678"); }, Links::kRefuse,
       std::nullopt, "12345678"},
      {"empty", "f", [](auto&, auto& p) { WriteText(p, ""); }, Links::kRefuse, std::nullopt, ""},
      {"missing", "f", [](auto&, auto&) {}, Links::kRefuse, ErrorKind::kNotFound,
       ": no such file or directory"},
      {"a missing folder on the path", "none/f", [](auto&, auto&) {}, Links::kRefuse,
       ErrorKind::kNotFound, ": no such file or directory"},
      {"a file on the path", "file/f", [](auto& d, auto&) { WriteText(d + "/file", "x"); },
       Links::kRefuse, ErrorKind::kNotFound, ": not a directory"},
      {"a symbolic link", "f",
       [](auto& d, auto& p) {
         // The target exists, so the refusal can come only from the link itself and not from a
         // missing file.
         WriteText(d + "/target", "target");
         fs::create_symlink(d + "/target", p);
       },
       Links::kRefuse, ErrorKind::kNotRegular, ": symbolic link, not followed"},
      {"a symbolic link followed", "f",
       [](auto& d, auto& p) {
         // The same layout as the row before; only the Links value differs, and with it the
         // result.
         WriteText(d + "/target", "target");
         fs::create_symlink(d + "/target", p);
       },
       Links::kFollow, std::nullopt, "target"},
      {"a FIFO", "f", [](auto&, auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, Links::kRefuse,
       ErrorKind::kNotRegular, ": not a regular file (FIFO)"},
      {"a folder", "f", [](auto&, auto& p) { fs::create_directory(p); }, Links::kRefuse,
       ErrorKind::kNotRegular, ": not a regular file (folder)"},
      {"9 bytes, one over the limit", "f", [](auto&, auto& p) { WriteText(p, "123456789"); },
       Links::kRefuse, ErrorKind::kTooLarge, ": larger than 8 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/" + c.file;
    c.prepare(dir.path(), path);
    const Expected<std::string> read = ReadWholeFile(path, 8, c.links);
    // Without a kind the row expects success, and its text is the content instead of the tail of
    // an error message.
    if (!c.kind) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(*read, c.text);
      continue;
    }
    ASSERT_FALSE(read) << *read;
    EXPECT_EQ(read.error().kind, *c.kind) << read.error().text;
    // The size is refused with a message that begins with "read", the other failures with one that
    // begins with "open". A missing file thus gives "open ", the path and ": no such file or
    // directory".
    const char* op = *c.kind == ErrorKind::kTooLarge ? "read " : "open ";
    EXPECT_EQ(read.error().text, op + path + c.text);
  }
}

TEST(ReplaceFile, GivesTheStampOfTheFileItWrote) {
  TempDir dir;
  const std::string path = dir.path() + "/access_token.json";
  // Empty in the first round, and an empty optional differs from every stamp, so the inequality
  // check below holds there without a case of its own.
  std::optional<FileStamp> before;
  // The last two texts are both 14 bytes long, so their stamps cannot differ by size alone.
  for (const std::string content : {"first", "second, longer", "third, as long"}) {
    SCOPED_TRACE(content);
    const Expected<FileStamp> written = ReplaceFile(path, content, 0600);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(written->size, content.size());
    // The stamp returned must equal one taken from the path afterwards; otherwise a caller would
    // take its own write for someone else's change.
    EXPECT_EQ(StampOf(path), *written);
    // Each replace is a new file, told apart from the one before.
    EXPECT_NE(before, *written);
    before = *written;
  }
}

// Each row makes a folder, a link, a file or nothing, and lists the five answers expected for it.
// The first four permission rows differ only in their mode bits: 0755 does not count as writable
// by others, while 0770 and 0777 do.
TEST(InspectFolder, TellsWhetherOthersCanChangeAFolder) {
  // Root passes the permission checks on writing, so the rows whose mode or owner would stop a
  // plain user expect writable to equal this flag.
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
         // Giving a folder away needs privilege. For a plain user chown fails and the empty path
         // tells the loop to skip the row.
         return chown(path.c_str(), 65534, 65534) == 0 ? path : "";
       },
       {true, true, false, true, root}},
      {"a link to a folder",
       [](const std::string& dir) {
         // The open bits are on the folder, not on the link, so the expected writable_by_others
         // shows that the link's target is what gets inspected.
         MakeFolder(dir + "/f", 0777);
         fs::create_directory_symlink(dir + "/f", dir + "/link");
         return dir + "/link";
       },
       {true, true, true, false, true}},
      {"a file",
       [](const std::string& dir) {
         ::orvane::testing::WriteFile(dir + "/file", "x");
         // For something that is no folder, only exists is set; the other answers stay false, even
         // though this user has just written the file.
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
    // A row that cannot be set up is reported on standard output and skipped, not failed, so the
    // test also passes without root.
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
      // canonical resolves links, so for the link row the expected path ends in /f and not in
      // /link.
      EXPECT_EQ(info.absolute, fs::canonical(path).string());
    } else {
      // A missing path still gives a FolderInfo, with the reason in error. The path appears in it
      // as it was passed in.
      EXPECT_EQ(info.error, "stat " + path + ": no such file or directory");
    }
  }
}

TEST(InspectFolder, AnEmptyPathIsTheWorkingFolder) {
  // The empty path has to be treated specially, since a plain stat of "" fails with "no such file
  // or directory".
  const FolderInfo info = InspectFolder("");
  EXPECT_TRUE(info.exists && info.is_folder) << info.error;
  EXPECT_EQ(info.absolute, fs::canonical(fs::current_path()).string());
}

}  // namespace
}  // namespace orvane::platform
