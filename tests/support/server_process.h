#pragma once
// The built server as a child process over pipes, as an MCP client runs it.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class ServerProcess {
 public:
  // Starts the server binary with exactly the environment |env| (plus PATH),
  // in the working folder |cwd| (empty: the current one).
  explicit ServerProcess(const std::map<std::string, std::string>& env,
                         const std::string& cwd = "");
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes |text| to the server's standard input as is.
  void Write(const std::string& text);
  // Writes |line| and a line feed.
  void Send(const std::string& line) { Write(line + "\n"); }
  // Reads one line of standard output (without the line feed); nullopt when
  // the output ends or |timeout_ms| passes.
  std::optional<std::string> ReadLine(int timeout_ms = 10000);
  // Sends |line| and reads the answer.
  std::string Call(const std::string& line, int timeout_ms = 10000);

  // Closes standard input.
  void CloseInput();
  // Closes the read end of standard output (the server's writes then fail).
  void CloseOutput();
  // Sends |sig| to the server.
  void Signal(int sig);
  // Waits for the exit; returns the exit status, or -1000 - signal number when
  // killed by a signal, or nullopt on time-out.
  std::optional<int> Wait(int timeout_ms = 10000);
  // Waits for the exit like Wait, but as a client that stopped reading: standard
  // output is never read meanwhile, and standard error only when |read_stderr|.
  std::optional<int> WaitWithoutReading(int timeout_ms, bool read_stderr);
  // All that the server wrote to standard error so far (collects pending output).
  std::string Stderr();
  // All remaining standard output after the process ended.
  std::string DrainStdout(int timeout_ms = 2000);

 private:
  void PumpStderr(int timeout_ms);
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_buf_, err_buf_;
  std::optional<int> status_;
};

// The peak resident memory of process |pid| so far (VmHWM), in bytes; -1
// when it cannot be read.
long long PeakMemoryBytes(pid_t pid);

// Whether bounds on a process's resident memory hold in this build: the
// sanitizers add memory of their own, so only a plain build is measured.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryBoundsApply = false;
#else
inline constexpr bool kMemoryBoundsApply = true;
#endif

// A standard environment for the server against the stub: ENV=local, an
// application id and secret, and SOURCE_DIR = |source_dir|.
std::map<std::string, std::string> LocalEnv(const std::string& source_dir);

// A fresh empty temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvane::testing
