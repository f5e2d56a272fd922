#pragma once
// Many MCP clients calling one HTTP endpoint at once, each on a kept-alive
// connection of its own (libcurl, loopback only), the calls spread evenly
// over a span of time, while the test does what it does meanwhile. A call is
// sent once: where libcurl would resend it on a new connection by itself, it
// fails instead.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvane::testing {

struct LoadPlan {
  std::string url;  // http://127.0.0.1:PORT/mcp
  int calls = 0;    // in all
  int clients = 1;  // connections calling at once
  // Call n starts no earlier than n * spread / calls after the start.
  std::chrono::milliseconds spread{0};
  std::function<std::string(int)> body;  // the JSON-RPC body of call n
};

struct LoadOutcome {
  long status = 0;  // 0: no answer (error says why)
  std::string body;
  std::string error;
  std::chrono::steady_clock::time_point sent, answered;
};

// Runs |plan| on |plan.clients| threads, calls |meanwhile| with the start
// time on the calling thread, and gives every call's outcome, in call order,
// once both are done. Only URLs on 127.0.0.1 are called.
std::vector<LoadOutcome> RunLoad(
    const LoadPlan& plan,
    const std::function<void(std::chrono::steady_clock::time_point)>& meanwhile);

}  // namespace orvane::testing
