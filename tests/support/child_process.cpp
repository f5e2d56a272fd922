#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace orvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads what is available on |fd| into |buf|; false at end of stream.
bool ReadSome(int fd, std::string* buf) {
  char chunk[65536];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    buf->append(chunk, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Reads what is available on |*fd| into |buf|; at end of stream closes it and
// sets it to -1.
void ReadOrClose(int* fd, std::string* buf) {
  if (!ReadSome(*fd, buf)) {
    close(*fd);
    *fd = -1;
  }
}

// Reads |*fd| into |buf| until its end or |deadline|.
void ReadUntil(int* fd, std::string* buf, Clock::time_point deadline) {
  while (*fd >= 0) {
    pollfd p{*fd, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) return;
    ReadOrClose(fd, buf);
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& binary, const ChildOptions& options)
    : stop_signal_(options.stop_signal), stop_wait_ms_(options.stop_wait_ms) {
  int in[2], out[2], err[2];
  // Close-on-exec, so a later child does not hold this one's pipes open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Everything the child needs is built before the fork.
  std::vector<std::string> arg_strings{binary};
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (options.env) {
    if (const char* path = getenv("PATH")) env_strings.push_back(std::string("PATH=") + path);
    for (const auto& [k, v] : *options.env) env_strings.push_back(k + "=" + v);
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
  char* const* child_env = options.env ? envp.data() : environ;

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (options.stderr_path.empty()) {
      dup2(err[1], STDERR_FILENO);
    } else {
      const int log = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log < 0) _exit(126);
      dup2(log, STDERR_FILENO);
      close(log);
    }
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), child_env);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (!status_ && pid_ > 0) {
    if (stop_signal_ != 0) kill(pid_, stop_signal_);
    if (!Wait(stop_wait_ms_)) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::Write(const std::string& text) {
  size_t off = 0;
  while (in_fd_ >= 0 && off < text.size()) {
    const ssize_t n = ::write(in_fd_, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the child has gone; the test sees that in its reads
    }
    off += static_cast<size_t>(n);
  }
}

std::optional<std::string> ChildProcess::ReadLine(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const size_t nl = out_buf_.find('\n'); nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    if (out_fd_ < 0) return std::nullopt;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const int r = poll(fds, err_fd_ >= 0 ? 2 : 1, RemainingMs(deadline));
    if (r == 0) return std::nullopt;
    if (r < 0) continue;
    if (fds[1].revents != 0 && err_fd_ >= 0) ReadOrClose(&err_fd_, &err_buf_);
    if (fds[0].revents != 0) ReadOrClose(&out_fd_, &out_buf_);
  }
}

std::string ChildProcess::Call(const std::string& line, int timeout_ms) {
  Send(line);
  auto answer = ReadLine(timeout_ms);
  return answer ? *answer : std::string("<no answer>");
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void ChildProcess::CloseOutput() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

void ChildProcess::PumpStderr(int timeout_ms) {
  ReadUntil(&err_fd_, &err_buf_, Clock::now() + std::chrono::milliseconds(timeout_ms));
}

bool ChildProcess::Reaped() {
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
  return true;
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  if (status_) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (Reaped()) {
      PumpStderr(1000);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Keep the pipes drained so the child never blocks on a full pipe.
    PumpStderr(10);
    if (out_fd_ >= 0) {
      pollfd fd{out_fd_, POLLIN, 0};
      if (poll(&fd, 1, 0) > 0) ReadOrClose(&out_fd_, &out_buf_);
    }
  }
}

std::optional<int> ChildProcess::WaitWithoutReading(int timeout_ms, bool read_stderr) {
  if (status_) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (Reaped()) return status_;
    if (Clock::now() >= deadline) return std::nullopt;
    if (read_stderr) {
      PumpStderr(10);
    } else {
      poll(nullptr, 0, 10);
    }
  }
}

std::string ChildProcess::Stderr() {
  PumpStderr(status_ ? 1000 : 50);
  return err_buf_;
}

std::optional<std::string> ChildProcess::WaitForStderr(const std::string& text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const size_t at = err_buf_.find(text); at != std::string::npos) {
      const size_t end = err_buf_.find('\n', at);
      if (end != std::string::npos) {
        return err_buf_.substr(at + text.size(), end - at - text.size());
      }
    }
    if (err_fd_ < 0 || RemainingMs(deadline) == 0) return std::nullopt;
    pollfd fd{err_fd_, POLLIN, 0};
    if (poll(&fd, 1, RemainingMs(deadline)) > 0) ReadOrClose(&err_fd_, &err_buf_);
  }
}

std::string ChildProcess::DrainStdout(int timeout_ms) {
  ReadUntil(&out_fd_, &out_buf_, Clock::now() + std::chrono::milliseconds(timeout_ms));
  std::string all;
  all.swap(out_buf_);
  return all;
}

long ProcessStatusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  dirs += ":/usr/sbin:/usr/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace orvane::testing
