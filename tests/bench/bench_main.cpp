// Benchmarks of the built server: start-up time, the overhead of a tool call
// against a local Open API stub, and memory. Not a test: it prints numbers.
// Usage: orvane_bench [calls]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::testing::LocalEnv;
using orvane::testing::ProcessStatusKib;
using orvane::testing::ServerProcess;
using orvane::testing::StubOpenApi;
using orvane::testing::TempDir;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  std::printf("%-28s n=%-5zu median %9.1f us   p90 %9.1f us   min %9.1f us\n", what, samples.size(),
              at(0.5), at(0.9), samples.front());
}

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
  StubOpenApi stub;
  stub.ReplyToken("bench-token");
  stub.Reply("/open/v1/user_info",
             {R"({"code":0,"msg":"success","data":{"name":"bench","balance":100}})"});
  TempDir dir;

  // Start-up: from spawning the process to the answer of initialize.
  std::vector<double> startup;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    ServerProcess server(LocalEnv(dir.path()));
    if (server.Call(kInitialize).find("\"result\"") == std::string::npos) {
      std::fprintf(stderr, "initialize failed\n");
      return 1;
    }
    startup.push_back(Micros(Clock::now() - t0));
    server.CloseInput();
    server.Wait();
  }
  Report("start-up to initialize", startup);

  ServerProcess server(LocalEnv(dir.path()));
  server.Call(kInitialize);
  std::vector<double> ping, list, call;
  for (int i = 0; i < calls; ++i) {
    auto t0 = Clock::now();
    server.Call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ping.push_back(Micros(Clock::now() - t0));
    t0 = Clock::now();
    server.Call(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    list.push_back(Micros(Clock::now() - t0));
    t0 = Clock::now();
    const std::string answer = server.Call(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_user_info"}})");
    call.push_back(Micros(Clock::now() - t0));
    if (answer.find("bench") == std::string::npos) {
      std::fprintf(stderr, "tool call failed: %s\n", answer.c_str());
      return 1;
    }
  }
  Report("ping round trip", ping);
  Report("tools/list round trip", list);
  Report("tools/call round trip", call);
  std::printf("token requests %zu, tool requests %zu over %d calls\n",
              stub.requests_to("/open/v1/access_token").size(),
              stub.requests_to("/open/v1/user_info").size(), calls);
  std::printf("peak resident memory of the server: %ld KiB\n",
              ProcessStatusKib(server.pid(), "VmHWM"));
  server.CloseInput();
  server.Wait();
  return 0;
}
