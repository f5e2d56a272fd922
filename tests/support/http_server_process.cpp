#include "support/http_server_process.h"

#include <signal.h>

#include <cstdlib>

namespace orvane::testing {

HttpServerProcess::HttpServerProcess(const std::map<std::string, std::string>& env,
                                     const std::string& address,
                                     const std::vector<std::string>& more_args) {
  ChildOptions options;
  options.args = {"--http", address};
  options.args.insert(options.args.end(), more_args.begin(), more_args.end());
  options.env = env;
  options.stop_signal = SIGTERM;
  options.stop_wait_ms = 35000;
  process_ = std::make_unique<ChildProcess>(ORVANE_SERVER_BINARY, options);
  // "listening on http://HOST:PORT/mcp" (or https://): what follows
  // "listening on http".
  auto line = process_->WaitForStderr("listening on http", 10000);
  if (!line) return;
  if (line->rfind("s://", 0) == 0) scheme_ = "https";
  const size_t scheme_end = line->find("://");
  if (scheme_end == std::string::npos) return;
  line->erase(0, scheme_end + 3);
  const size_t slash = line->find('/');
  const std::string host_port = line->substr(0, slash);
  const size_t colon = host_port.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(host_port.c_str() + colon + 1);
}

std::string HttpServerProcess::Url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

HttpCheck CheckHttp(const std::map<std::string, std::string>& env, const std::string& address,
                    int line_wait_ms) {
  ChildOptions options;
  options.args = {"--check", "--http", address};
  options.env = env;
  ChildProcess check(ORVANE_SERVER_BINARY, options);
  HttpCheck result;
  while (auto line = check.ReadLine(line_wait_ms)) result.out += *line + "\n";
  result.ended = check.Wait().has_value();
  return result;
}

}  // namespace orvane::testing
