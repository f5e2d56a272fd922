// The file side of the platform layer on POSIX systems: reading, stamping,
// replacing and locking files, joining paths and looking at folders.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/file_errors.h"
#include "platform/lock_wait.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"
#include "text/path.h"

namespace orvane::platform {
namespace {

// Owns a descriptor: closes it when it goes out of scope.
using Fd = UniqueHandle<int, -1, &close>;

// A name for the kind of a file that is not a regular one.
const char* KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISLNK(mode)) return "symbolic link";
  return "unknown kind";
}

FileStamp StampFrom(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// "open PATH: not a regular file (KIND)"
std::string NotRegularText(const std::string& path, mode_t mode) {
  return NotRegular(path, KindName(mode));
}

}  // namespace

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Expected<std::string> ReadWholeFile(const std::string& path, size_t max_size, Links links) {
  // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait.
  const int no_follow = links == Links::kFollow ? 0 : O_NOFOLLOW;
  const Fd fd(open(path.c_str(), O_RDONLY | no_follow | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    struct stat st {};
    if ((e == ELOOP || e == ENXIO) && lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // ELOOP: the last part is a link (a loop among the folders is not);
      // ENXIO: a socket, or a device without a driver.
      return Fail(ErrorKind::kNotRegular,
                  S_ISLNK(st.st_mode) ? LinkNotFollowed(path) : NotRegularText(path, st.st_mode));
    }
    return Fail((e == ENOENT || e == ENOTDIR) ? ErrorKind::kNotFound : ErrorKind::kOther,
                PathError("open", path, e));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(ErrorKind::kNotRegular, NotRegularText(path, st.st_mode));
  if (static_cast<unsigned long long>(st.st_size) > max_size) {
    return Fail(ErrorKind::kTooLarge, LargerThan(path, max_size));
  }
  // The file may grow while it is read: never keep more than the limit.
  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t r = read(fd.get(), buf, sizeof buf);
    if (r > 0) {
      if (content.size() + static_cast<size_t>(r) > max_size) {
        return Fail(ErrorKind::kTooLarge, LargerThan(path, max_size));
      }
      content.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r == 0) break;
    if (errno == EINTR) continue;
    return Fail(PathError("read", path, errno));
  }
  return content;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return StampFrom(st);
}

Expected<FileStamp> ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  std::string tmpl = path + ".tmp-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return Fail(PathError("open", path, errno));
  auto fail = [&](const char* op, int e) {
    close(fd);
    unlink(tmpl.c_str());
    return Fail(PathError(op, path, e));
  };
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t w = write(fd, rest.data(), rest.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    rest.remove_prefix(static_cast<size_t>(w));
  }
  if (fsync(fd) != 0) return fail("sync", errno);
  // The stamp of the file written, from its own descriptor: once renamed,
  // |path| may already name another process's file.
  struct stat written {};
  if (fstat(fd, &written) != 0) return fail("stat", errno);
  if (close(fd) != 0) {
    const int e = errno;
    unlink(tmpl.c_str());
    return Fail(PathError("close", path, e));
  }
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    // An empty folder in the file's place holds nothing: it gives way. One
    // with content stays, and the save fails.
    if (e == EISDIR && rmdir(path.c_str()) == 0) {
      if (rename(tmpl.c_str(), path.c_str()) == 0) return StampFrom(written);
      e = errno;
    }
    unlink(tmpl.c_str());
    return Fail(PathError("rename", path, e));
  }
  return StampFrom(written);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return path::Clean(joined);
}

Expected<void> ProbeWrite(const std::string& path) {
  std::string name = JoinPath(path.empty() ? "." : path, ".orvane-write-check-XXXXXX");
  const int fd = mkstemp(name.data());
  if (fd < 0) return Fail(PathError("open", name, errno));
  close(fd);
  if (unlink(name.c_str()) != 0) return Fail(PathError("remove", name, errno));
  return {};
}

FolderInfo InspectFolder(const std::string& path) {
  FolderInfo info;
  // The folder that JoinPath puts files in: cleaned as text, as it cleans,
  // not through the file system ("link/.." is the folder that holds link).
  info.path = path.empty() ? std::string(".") : path::Clean(path);
  const char* at = info.path.c_str();
  struct stat st {};
  if (stat(at, &st) != 0) {
    const int e = errno;
    info.error = PathError("stat", at, e);
    return info;
  }
  info.exists = true;
  info.is_folder = S_ISDIR(st.st_mode);
  info.writable_by_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  info.owned_by_other_user = st.st_uid != geteuid();
  // Creating a file in a folder takes write and search permission on it.
  info.writable = info.is_folder && faccessat(AT_FDCWD, at, W_OK | X_OK, AT_EACCESS) == 0;
  if (char* full = realpath(at, nullptr)) {
    info.absolute = full;
    free(full);
  }
  return info;
}

void FileLock::Release() {
  // Closing the only descriptor of the open file releases its lock.
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

Expected<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds timeout) {
  Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return Fail(PathError("open", path, errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularText(path, st.st_mode));
  // Waiting without LOCK_NB could not be bounded; short polls can.
  auto locked = WaitForLock(path, timeout, [&]() -> LockTry {
    for (;;) {
      if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return LockAttempt::kLocked;
      const int e = errno;
      if (e == EINTR) continue;
      if (e == EWOULDBLOCK) return LockAttempt::kBusy;
      return Fail(PathError("lock", path, e));
    }
  });
  if (!locked) return Fail(std::move(locked.error()));
  FileLock lock;
  lock.handle_ = fd.release();
  return lock;
}

}  // namespace orvane::platform
