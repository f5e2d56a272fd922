#pragma once
// The built server serving HTTP (--http 127.0.0.1:0 by default) as a child
// process: started, then the port it bound read from its "listening on" line.
// And its `--check` for an HTTP address.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace orvane::testing {

class HttpServerProcess {
 public:
  // Starts the server with |env| (plus PATH) and `--http ADDRESS` and any
  // |more_args|, and waits up to 10 s for its "listening on" line; port()
  // is 0 when none came. On destruction it gets SIGTERM and 35 s to end.
  explicit HttpServerProcess(const std::map<std::string, std::string>& env,
                             const std::string& address = "127.0.0.1:0",
                             const std::vector<std::string>& more_args = {});

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https:// when it serves HTTPS) and |path|.
  std::string Url(const std::string& path = "/mcp") const;
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string scheme_ = "http";
};

// What `--check --http ADDRESS` printed and whether it ended.
struct HttpCheck {
  std::string out;  // standard output, line by line
  bool ended = false;
};
// Runs `--check --http |address|` with |env| (plus PATH), reading each line
// within |line_wait_ms|.
HttpCheck CheckHttp(const std::map<std::string, std::string>& env, const std::string& address,
                    int line_wait_ms = 5000);

}  // namespace orvane::testing
