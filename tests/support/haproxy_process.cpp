#include "support/haproxy_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/http_client.h"
#include "support/redis_server.h"

namespace orvane::testing {
namespace {

// The fields of one CSV line (haproxy's statistics quote nothing we read).
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) out.push_back(field);
  return out;
}

long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

std::string HaproxyBinary() { return FindProgram("haproxy"); }

std::string HaproxyConfig(int listen_port, int stats_port, const std::vector<int>& backend_ports) {
  std::ostringstream c;
  // A request is never sent twice: it is tried again, on another server,
  // only when its connection could not be opened (retry-on conn-failure,
  // redispatch), so not a byte of it went out; a server that fails once it
  // has the request costs that call (no empty-response or status retries).
  // Each request goes on a connection of its own to the server
  // (http-server-close), so none meets a kept-alive connection that a
  // stopping server is closing. The checks ask /readyz on a fresh
  // connection every 100 ms: one failure takes a server out, one success
  // brings it back.
  c << "global\n"
       "    maxconn 4096\n"
       "    nbthread 4\n"
       "defaults\n"
       "    mode http\n"
       "    timeout connect 1s\n"
       "    timeout client 60s\n"
       "    timeout server 60s\n"
       "    timeout check 1s\n"
       "    option http-server-close\n"
       "    retries 3\n"
       "    retry-on conn-failure\n"
       "    option redispatch 1\n"
       "frontend mcp\n"
       "    bind 127.0.0.1:"
    << listen_port
    << "\n"
       "    default_backend replicas\n"
       "backend replicas\n"
       "    balance roundrobin\n"
       "    option httpchk\n"
       "    http-check send meth GET uri /readyz ver HTTP/1.1 hdr Host 127.0.0.1\n"
       "    http-check expect status 200\n"
       "    default-server check inter 100ms fastinter 100ms downinter 100ms fall 1 rise 1\n";
  for (size_t i = 0; i < backend_ports.size(); ++i) {
    c << "    server r" << i << " 127.0.0.1:" << backend_ports[i] << "\n";
  }
  c << "frontend stats\n"
       "    bind 127.0.0.1:"
    << stats_port
    << "\n"
       "    stats uri /stats\n";
  return c.str();
}

HaproxyProcess::HaproxyProcess(const std::vector<int>& backend_ports)
    : servers_(backend_ports.size()) {
  const std::string binary = HaproxyBinary();
  if (binary.empty()) throw std::runtime_error("haproxy is not installed");
  port_ = FreeLoopbackPort();
  stats_port_ = FreeLoopbackPort();
  const std::string config_path = dir_.path() + "/haproxy.cfg";
  std::ofstream(config_path) << HaproxyConfig(port_, stats_port_, backend_ports);
  ChildOptions options;
  options.args = {"-db", "-f", config_path};
  options.cwd = dir_.path();
  options.stop_signal = SIGTERM;
  process_ = std::make_unique<ChildProcess>(binary, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto stats = Stats();
    size_t up = 0;
    for (const auto& [name, s] : stats) up += s.status == "UP" ? 1 : 0;
    if (up == servers_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("haproxy did not see every replica up: " + process_->Stderr());
}

HaproxyProcess::~HaproxyProcess() = default;

std::string HaproxyProcess::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
}

std::map<std::string, BackendServerStats> HaproxyProcess::Stats() const {
  HttpCall call;
  call.method = "GET";
  call.url = "http://127.0.0.1:" + std::to_string(stats_port_) + "/stats;csv";
  call.timeout_ms = 2000;
  const HttpReply reply = Fetch(call);
  std::map<std::string, BackendServerStats> out;
  if (reply.status != 200) return out;
  std::istringstream lines(reply.body);
  std::string line;
  std::map<std::string, size_t> column;
  while (std::getline(lines, line)) {
    if (line.rfind("# ", 0) == 0) {
      const auto names = Fields(line.substr(2));
      for (size_t i = 0; i < names.size(); ++i) column[names[i]] = i;
      continue;
    }
    const auto f = Fields(line);
    auto at = [&](const char* name) -> std::string {
      const auto it = column.find(name);
      return it != column.end() && it->second < f.size() ? f[it->second] : "";
    };
    if (at("pxname") != "replicas" || at("svname") == "BACKEND") continue;
    out[at("svname")] = {at("status"),
                         Number(at("scur")),
                         Number(at("stot")),
                         Number(at("chkfail")),
                         Number(at("eresp")) + Number(at("srv_abrt")),
                         Number(at("wretr")) + Number(at("wredis"))};
  }
  return out;
}

}  // namespace orvane::testing
