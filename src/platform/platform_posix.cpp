// POSIX implementation of the platform layer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace orvane::platform {
namespace {

// Set by the signal handler and not cleared here, so a stop request stays in force.
std::atomic<bool> g_stop{false};
// Read end, then write end; -1 until the pipe exists. The wake byte is not read back, so the read
// end stays readable after a stop.
int g_wake_pipe[2] = {-1, -1};

// Runs in signal context, so it keeps to an atomic store and write(). The flag is set first: a
// poll woken by the byte then finds it true.
void OnStopSignal(int) {
  g_stop.store(true);
  if (g_wake_pipe[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t r = write(g_wake_pipe[1], &c, 1);
  }
}

std::string PathError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + ErrnoText(err);
}

}  // namespace

void InstallStopHandlers() {
  // The pipe is made before the handlers that write to it are registered, and a second call keeps
  // the existing one. Non-blocking mode keeps the handler from hanging on a full pipe.
  if (g_wake_pipe[0] < 0 && pipe(g_wake_pipe) == 0) {
    for (int fd : g_wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return g_stop.load(); }

// Sets |*n| on kData and |*err| on kError; other results leave both untouched.
ReadStatus ReadInput(char* buf, size_t capacity, size_t* n, std::string* err) {
  for (;;) {
    if (g_stop.load()) return ReadStatus::kStopped;
    // A signal landing between the check above and poll() would otherwise go unnoticed until input
    // came; its byte in the pipe makes poll() return at once.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    const int nfds = g_wake_pipe[0] >= 0 ? 2 : 1;
    const int r = poll(fds, nfds, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      *err = "poll: " + ErrnoText(errno);
      return ReadStatus::kError;
    }
    if (g_stop.load()) return ReadStatus::kStopped;
    // Only the wake pipe reported something, so reading now could block.
    if (fds[0].revents == 0) continue;
    const ssize_t got = read(STDIN_FILENO, buf, capacity);
    if (got > 0) {
      *n = static_cast<size_t>(got);
      return ReadStatus::kData;
    }
    if (got == 0) return ReadStatus::kEndOfInput;
    if (errno == EINTR || errno == EAGAIN) continue;
    *err = "read /dev/stdin: " + ErrnoText(errno);
    return ReadStatus::kError;
  }
}

Error WriteStdout(std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = write(STDOUT_FILENO, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return "write /dev/stdout: " + ErrnoText(errno);
    }
    // A write may take part of the data: if 4 of 10 bytes go out, the next round sends the
    // remaining 6.
    data.remove_prefix(static_cast<size_t>(w));
  }
  return std::nullopt;
}

void WriteStderr(std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = write(STDERR_FILENO, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    // Errors are dropped, and a write of zero bytes also ends the loop rather than spinning.
    if (w <= 0) return;
    data.remove_prefix(static_cast<size_t>(w));
  }
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Only an ASCII capital is lowered: "Permission denied" becomes "permission denied".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

FileError ReadWholeFile(const std::string& path, std::string* content, std::string* err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    *err = PathError("open", path, e);
    return (e == ENOENT || e == ENOTDIR) ? FileError::kNotFound : FileError::kOther;
  }
  // Cleared only once the file is open: a failed open leaves the caller's string as it was, while
  // a failed read leaves the part read so far.
  content->clear();
  char buf[8192];
  for (;;) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r > 0) {
      content->append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r == 0) break;
    if (errno == EINTR) continue;
    const int e = errno;
    close(fd);
    *err = PathError("read", path, e);
    return FileError::kOther;
  }
  close(fd);
  return FileError::kNone;
}

Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  // In the same folder as the target, since rename() cannot cross file systems. mkstemp() fills in
  // the X characters in place.
  std::string tmpl = path + ".tmp-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return PathError("open", path, errno);
  // Takes the error number by value, before close() and unlink() can change errno. It closes the
  // descriptor, so it fits only the steps before the final close.
  auto fail = [&](const char* op, int e) {
    close(fd);
    unlink(tmpl.c_str());
    return PathError(op, path, e);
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
  // Flushed before the rename, so that the name does not come to stand for data not yet on disk.
  if (fsync(fd) != 0) return fail("sync", errno);
  if (close(fd) != 0) {
    const int e = errno;
    unlink(tmpl.c_str());
    return PathError("close", path, e);
  }
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(tmpl.c_str());
    return PathError("rename", path, e);
  }
  return std::nullopt;
}

}  // namespace orvane::platform
