#pragma once
// A program run as a child process, as the tests run the server and the
// sandbox: standard input written through a pipe, standard output read by
// lines, standard error collected (or written to a file).

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// The path of the program |name| found on PATH or in /usr/sbin or /usr/bin,
// or "" when it is not installed.
std::string FindProgram(const std::string& name);

struct ChildOptions {
  std::vector<std::string> args;  // after the program's own name
  // Exactly these variables (plus the test's PATH); nullopt: the test's own
  // environment.
  std::optional<std::map<std::string, std::string>> env;
  std::string cwd;          // the working folder; empty: the test's
  std::string stderr_path;  // not empty: standard error goes to this file, truncated first
  // On destruction, once standard input is closed: the signal sent to a
  // process still running (0: none), and how long it then has to end before
  // it is killed.
  int stop_signal = 0;
  int stop_wait_ms = 5000;
};

class ChildProcess {
 public:
  // Starts |binary| with |options|. Throws std::runtime_error when the pipes
  // or the process cannot be made; a program that cannot be run exits with 127.
  ChildProcess(const std::string& binary, const ChildOptions& options);
  // Closes standard input, stops the process as the options say and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes |text| to standard input as is.
  void Write(const std::string& text);
  // Writes |line| and a line feed.
  void Send(const std::string& line) { Write(line + "\n"); }
  // Reads one line of standard output (without the line feed); nullopt when
  // the output ends or |timeout_ms| passes.
  std::optional<std::string> ReadLine(int timeout_ms = 10000);
  // Sends |line| and reads the answer; "<no answer>" when none comes.
  std::string Call(const std::string& line, int timeout_ms = 10000);

  // Closes standard input.
  void CloseInput();
  // Closes the read end of standard output (the child's writes then fail).
  void CloseOutput();
  // Sends |sig| to the process while it runs.
  void Signal(int sig);
  // Waits for the exit, keeping the pipes drained; returns the exit status,
  // or -1000 - signal number when killed by a signal, or nullopt on time-out.
  std::optional<int> Wait(int timeout_ms = 10000);
  // Waits for the exit like Wait, but as a reader that stopped reading:
  // standard output is never read meanwhile, standard error only when
  // |read_stderr|.
  std::optional<int> WaitWithoutReading(int timeout_ms, bool read_stderr);
  // All that the process wrote to standard error so far (collects pending output).
  std::string Stderr();
  // Reads standard error until a whole line holds |text|; what follows |text|
  // on that line, or nullopt when standard error ends or |timeout_ms| passes.
  std::optional<std::string> WaitForStderr(const std::string& text, int timeout_ms = 10000);
  // All remaining standard output after the process ended.
  std::string DrainStdout(int timeout_ms = 2000);

 private:
  void PumpStderr(int timeout_ms);
  // Whether the process has ended; if so, its status is kept.
  bool Reaped();

  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  int stop_signal_ = 0;
  int stop_wait_ms_ = 5000;
  std::string out_buf_, err_buf_;
  std::optional<int> status_;
};

// A field of /proc/<pid>/status in KiB ("VmHWM" for the peak resident
// memory, "RssAnon" for private memory); -1 when it cannot be read.
long ProcessStatusKib(pid_t pid, const std::string& field);

// Whether bounds on a process's resident memory hold in this build: the
// sanitizers add memory of their own, so only a plain build is measured.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryBoundsApply = false;
#else
inline constexpr bool kMemoryBoundsApply = true;
#endif

}  // namespace orvane::testing
