#include "app/command_line.h"

#include <string>

namespace orvane::app {

Expected<Mode> ParseCommandLine(std::span<const std::string_view> args) {
  if (args.empty()) return Mode::kServe;
  const std::string_view arg = args[0];
  Mode mode;
  if (arg == "--check") {
    mode = Mode::kCheck;
  } else if (arg == "--version") {
    mode = Mode::kVersion;
  } else if (arg == "--help") {
    mode = Mode::kHelp;
  } else {
    return Fail("unknown argument \"" + std::string(arg) + "\" (see --help)");
  }
  if (args.size() > 1)
    return Fail("unknown argument \"" + std::string(args[1]) + "\" (see --help)");
  return mode;
}

std::string_view Usage() {
  return R"(Usage: orvane-mcp-server [--check | --version | --help]

With no argument, serves the Model Context Protocol (MCP) on standard input
and output, one JSON-RPC message a line: MCP clients start it so.

Options:
  --check    check the set-up (the settings, SOURCE_DIR, the token cache and
             the Open API, with one read-only call) and print a report;
             exit status 0 when nothing failed, 1 otherwise
  --version  print the version
  --help     print this text

Settings (environment variables):
  ENV              "test" for the test Open API, "local" for a sandbox on
                   http://127.0.0.1:8012/, anything else (or unset) for
                   production
  APP_ID           the application's id
  APP_SECRET       the application's secret, or
  APP_SECRET_FILE  a file that holds it (used when APP_SECRET is unset;
                   trailing line breaks are dropped)
  SOURCE_DIR       the folder of the token cache file (default: the
                   working folder)
)";
}

}  // namespace orvane::app
