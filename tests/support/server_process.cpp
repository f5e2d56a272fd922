#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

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

}  // namespace

ServerProcess::ServerProcess(const std::map<std::string, std::string>& env,
                             const std::string& cwd) {
  int in[2], out[2], err[2];
  // Close-on-exec, so a later server does not hold this one's pipes open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings;
  if (const char* path = getenv("PATH")) env_strings.push_back(std::string("PATH=") + path);
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(ORVANE_SERVER_BINARY), nullptr};
    execve(ORVANE_SERVER_BINARY, argv, envp.data());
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

ServerProcess::~ServerProcess() {
  if (in_fd_ >= 0) close(in_fd_);
  if (!status_ && pid_ > 0) {
    if (!Wait(5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ServerProcess::Write(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(in_fd_, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server has gone; the test sees that in its reads
    }
    off += static_cast<size_t>(n);
  }
}

std::optional<std::string> ServerProcess::ReadLine(int timeout_ms) {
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
    if (fds[1].revents != 0 && err_fd_ >= 0 && !ReadSome(err_fd_, &err_buf_)) {
      close(err_fd_);
      err_fd_ = -1;
    }
    if (fds[0].revents != 0 && !ReadSome(out_fd_, &out_buf_)) {
      close(out_fd_);
      out_fd_ = -1;
    }
  }
}

std::string ServerProcess::Call(const std::string& line, int timeout_ms) {
  Send(line);
  auto answer = ReadLine(timeout_ms);
  return answer ? *answer : std::string("<no answer>");
}

void ServerProcess::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void ServerProcess::CloseOutput() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

void ServerProcess::Signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

void ServerProcess::PumpStderr(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (err_fd_ >= 0) {
    pollfd fd{err_fd_, POLLIN, 0};
    if (poll(&fd, 1, RemainingMs(deadline)) <= 0) return;
    if (!ReadSome(err_fd_, &err_buf_)) {
      close(err_fd_);
      err_fd_ = -1;
    }
  }
}

std::optional<int> ServerProcess::Wait(int timeout_ms) {
  if (status_) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
      PumpStderr(1000);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Keep the pipes drained so the server never blocks on a full pipe.
    PumpStderr(10);
    if (out_fd_ >= 0) {
      pollfd fd{out_fd_, POLLIN, 0};
      if (poll(&fd, 1, 0) > 0 && !ReadSome(out_fd_, &out_buf_)) {
        close(out_fd_);
        out_fd_ = -1;
      }
    }
  }
}

std::optional<int> ServerProcess::WaitWithoutReading(int timeout_ms, bool read_stderr) {
  if (status_) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    if (read_stderr) {
      PumpStderr(10);
    } else {
      poll(nullptr, 0, 10);
    }
  }
}

std::string ServerProcess::Stderr() {
  PumpStderr(status_ ? 1000 : 50);
  return err_buf_;
}

std::string ServerProcess::DrainStdout(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_fd_ >= 0) {
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, RemainingMs(deadline)) <= 0) break;
    if (!ReadSome(out_fd_, &out_buf_)) {
      close(out_fd_);
      out_fd_ = -1;
    }
  }
  std::string all;
  all.swap(out_buf_);
  return all;
}

std::map<std::string, std::string> LocalEnv(const std::string& source_dir) {
  return {{"ENV", "local"},
          {"APP_ID", "test-app"},
          {"APP_SECRET", "test-secret"},
          {"SOURCE_DIR", source_dir}};
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

long long PeakMemoryBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

}  // namespace orvane::testing
