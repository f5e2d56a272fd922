#pragma once
// The command line and environment of the sandbox executable.

#include <functional>
#include <string>
#include <vector>

#include "http_front.h"
#include "result.h"
#include "sandbox.h"

namespace orvane::mock {

struct MockOptions {
  std::string host = "127.0.0.1";
  int port = 8012;
  SandboxOptions sandbox;
  FrontOptions front;
  bool help = false;
};

// Looks up an environment variable; null when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Fills |out| from the environment (ORVANE_MOCK_PORT, ORVANE_MOCK_APP_ID,
// ORVANE_MOCK_APP_SECRET, ORVANE_MOCK_WORK_SECONDS, ORVANE_MOCK_BROTLI), then
// from |args| (the arguments after the program name), which take precedence.
// Also derives the address prefix of produced files from host and port.
Expected<void> ParseOptions(const std::vector<std::string>& args, const EnvLookup& env,
                            MockOptions* out);

// The usage text.
std::string Usage();

// True for the loopback names and addresses (127.0.0.0/8, ::1, localhost).
bool IsLoopbackHost(const std::string& host);

}  // namespace orvane::mock
