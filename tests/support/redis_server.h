#pragma once
// A real redis-server for the token store's tests: started by the test on a
// free port of 127.0.0.1 with nothing saved to disk, in a temporary folder,
// and stopped with the test. Also a raw client, to look at what the store
// wrote.

#include <hiredis/hiredis.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_files.h"

namespace orvane::testing {

// The path of redis-server found on PATH, or "" when it is not installed.
std::string RedisServerBinary();

// Skips the test (GoogleTest) when redis-server is not installed.
#define SKIP_WITHOUT_REDIS()                                                          \
  do {                                                                                \
    if (::orvane::testing::RedisServerBinary().empty()) {                             \
      GTEST_SKIP() << "redis-server is not installed (install-deps.sh --with-tests)"; \
    }                                                                                 \
  } while (0)

// A port of 127.0.0.1 that was free a moment ago (bound to port 0, then
// closed).
uint16_t FreeLoopbackPort();

class RedisServer {
 public:
  // Starts redis-server on a free port, with |password| as its requirepass
  // when not empty, and waits until it answers (at most 10 s). Throws
  // std::runtime_error when it does not.
  explicit RedisServer(std::string password = "");
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // Kills the server (SIGKILL) and waits for its end.
  void Kill();
  // Starts it again on the same port, with the same password, and waits
  // until it answers.
  void Restart();
  // Stops and continues the process (SIGSTOP, SIGCONT): it then accepts
  // connections but answers nothing.
  void Pause();
  void Resume();

  // Runs one command on a connection of its own (database |db|) and gives the
  // reply's text: a string, a status or an error as it is, an integer in
  // decimal, nil as "(nil)", an array as its elements joined by "\n".
  std::string Query(const std::vector<std::string>& args, int db = 0);

 private:
  void Start();

  std::string password_;
  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvane::testing
