#pragma once
// A real haproxy (Debian's) in front of the test's replicas: started by the
// test on a free port of 127.0.0.1 with a generated configuration (round
// robin over the replicas, each checked with GET /readyz every 100 ms, a
// request tried again only when its connection could not be opened, so never
// sent twice), and its statistics read as CSV from a second
// port of 127.0.0.1.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_files.h"

namespace orvane::testing {

// The path of haproxy found on PATH or in /usr/sbin, or "" when it is not
// installed.
std::string HaproxyBinary();

// The haproxy configuration that balances 127.0.0.1:|listen_port| over
// 127.0.0.1 at |backend_ports| (servers "r0", "r1", ... in that order), with
// its statistics on 127.0.0.1:|stats_port|.
std::string HaproxyConfig(int listen_port, int stats_port, const std::vector<int>& backend_ports);

// What haproxy's statistics tell of one server of the balanced set.
struct BackendServerStats {
  std::string status;      // "UP", "DOWN", "MAINT", ... (transitions as "UP 1/2")
  long current = 0;        // streams being served now (scur)
  long total = 0;          // streams sent to it so far (stot)
  long failed_checks = 0;  // health checks that failed (chkfail)
  // Requests it was sent and never answered: response errors (eresp) and
  // transfers it aborted (srv_abrt).
  long unanswered = 0;
  long retried = 0;  // connections tried again (wretr) or on another server (wredis)
};

class HaproxyProcess {
 public:
  // Starts haproxy over the replicas at |backend_ports| and waits (at most
  // 10 s) until its statistics answer and every server is UP. Throws
  // std::runtime_error when it is not installed or does not get there.
  explicit HaproxyProcess(const std::vector<int>& backend_ports);
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/mcp": the balanced MCP endpoint.
  std::string Url() const;
  // The servers' statistics by name ("r0", ...); empty when they cannot be
  // read.
  std::map<std::string, BackendServerStats> Stats() const;
  // haproxy's standard error so far.
  std::string Stderr() { return process_->Stderr(); }

 private:
  TempDir dir_;
  int port_ = 0;
  int stats_port_ = 0;
  size_t servers_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvane::testing
