// The console side of the platform layer on POSIX systems: stop signals,
// standard input and output, the environment and the clock.
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/console_write.h"
#include "platform/platform.h"

namespace orvane::platform {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_end_on_second{false};
int g_wake_pipe[2] = {-1, -1};
// Set when a stop abandoned a write to standard error in the middle of a
// line, so that the next line starts on a line of its own.
std::atomic<bool> g_stderr_mid_line{false};

void OnStopSignal(int) {
  if (g_stop.exchange(true) && g_end_on_second.load()) _exit(1);
  if (g_wake_pipe[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t r = write(g_wake_pipe[1], &c, 1);
  }
}

// Whether the stream behind standard output (index 1) and standard error
// (index 2) takes a write that must not wait (RWF_NOWAIT): pipes and sockets
// do; a terminal or an older kernel does not, and is then only written to
// after a readiness report.
std::atomic<bool> g_takes_nowait[3] = {false, true, true};

// Writes to |fd| what it takes at once, without waiting for room: the number
// of bytes written, 0 when it has no room now (or the attempt is not made),
// or -1 with errno set.
ssize_t WriteWithoutWaiting(int fd, std::string_view data) {
  if (fd < 1 || fd > 2 || !g_takes_nowait[fd].load(std::memory_order_relaxed)) return 0;
  iovec part{const_cast<char*>(data.data()), data.size()};
  for (;;) {
    const ssize_t w = pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
    if (w >= 0) return w;
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
        return 0;
      case EOPNOTSUPP:
      case EINVAL:
      case ENOSYS:
        g_takes_nowait[fd].store(false, std::memory_order_relaxed);
        return 0;
      default:
        return -1;
    }
  }
}

// Writes |*data| to |fd|, removing from it what was written. While no stop
// request has arrived it waits for room, and a stop request ends the wait;
// after one it writes only what |fd| takes without waiting. What the stream
// takes at once is written without asking first; otherwise it waits for a
// readiness report and then writes at most PIPE_BUF bytes: a pipe that
// reports room takes that much at once, so a write never blocks where a stop
// could not reach it.
WriteResult WriteAll(int fd, std::string_view* data, int* error) {
  while (!data->empty()) {
    const ssize_t taken = WriteWithoutWaiting(fd, *data);
    if (taken < 0) {
      *error = errno;
      return WriteResult::kFailed;
    }
    if (taken > 0) {
      data->remove_prefix(static_cast<size_t>(taken));
      continue;
    }
    const bool stopping = g_stop.load();
    pollfd fds[2] = {{fd, POLLOUT, 0}, {g_wake_pipe[0], POLLIN, 0}};
    const nfds_t nfds = !stopping && g_wake_pipe[0] >= 0 ? 2 : 1;
    const int r = poll(fds, nfds, stopping ? 0 : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return WriteResult::kFailed;
    }
    if (fds[0].revents == 0) {
      if (stopping) return WriteResult::kStopped;
      continue;  // woken by a stop request
    }
    // Ready, or an error or hang-up that the write itself reports.
    const size_t chunk = std::min(data->size(), static_cast<size_t>(PIPE_BUF));
    const ssize_t w = write(fd, data->data(), chunk);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      *error = errno;
      return WriteResult::kFailed;
    }
    data->remove_prefix(static_cast<size_t>(w));
  }
  return WriteResult::kDone;
}

}  // namespace

void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is |fd| itself: those below it are open by now.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::string_view EndOfInputKeys() { return "Ctrl-D"; }

void InstallStopHandlers() {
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
  signal(SIGPIPE, SIG_IGN);
}

void ReturnLargeBlocksToSystem() {
  // A fixed threshold: blocks of 256 KiB and more are mapped on their own
  // and unmapped when freed (the allocator would otherwise raise the
  // threshold after the first large free and keep such blocks in its heap).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

bool StopRequested() { return g_stop.load(); }

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  if (g_stop.load() || g_wake_pipe[0] < 0) return g_stop.load();
  // The wake pipe's byte is left in place: every waiter sees it.
  pollfd fd{g_wake_pipe[0], POLLIN, 0};
  const int r = poll(&fd, 1, static_cast<int>(timeout.count()));
  (void)r;
  return g_stop.load();
}

void EndOnSecondStopRequest() { g_end_on_second.store(true); }

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

Expected<size_t> ReadInput(char* buf, size_t capacity) {
  auto stopped = [] { return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled)); };
  for (;;) {
    if (g_stop.load()) return stopped();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    const int nfds = g_wake_pipe[0] >= 0 ? 2 : 1;
    const int r = poll(fds, nfds, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: " + ErrnoText(errno));
    }
    if (g_stop.load()) return stopped();
    if (fds[0].revents == 0) continue;
    const ssize_t got = read(STDIN_FILENO, buf, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    return Fail(std::string(messages::kReadStdin) + ErrnoText(errno));
  }
}

Expected<void> WriteStdout(std::string_view data) {
  int error = 0;
  const WriteResult result = WriteAll(STDOUT_FILENO, &data, &error);
  return StdoutWritten(result, [error] { return ErrnoText(error); });
}

void WriteStderr(std::string_view data) {
  int error = 0;
  if (g_stderr_mid_line.exchange(false)) {
    std::string_view newline = "\n";
    const WriteResult r = WriteAll(STDERR_FILENO, &newline, &error);
    if (r == WriteResult::kStopped) g_stderr_mid_line.store(true);
    if (r != WriteResult::kDone) return;
  }
  const size_t size = data.size();
  if (WriteAll(STDERR_FILENO, &data, &error) == WriteResult::kStopped && data.size() < size) {
    g_stderr_mid_line.store(true);
  }
}

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

int64_t UnixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string LocalTimePrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

}  // namespace orvane::platform
