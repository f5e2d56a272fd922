#pragma once
// The command line: with no argument the program is the MCP server on
// standard input and output, as clients start it; --http serves it over HTTP
// instead; one option asks for something else.

#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace orvane::app {

// The program's name and version, as --version prints them and as the server
// announces itself.
inline constexpr char kProgramName[] = "orvane-mcp-server";
inline constexpr char kVersion[] = "1.0.0";

enum class Mode {
  kServe,    // no argument: serve MCP on standard input and output (or --http)
  kCheck,    // --check: check the set-up and print a report
  kVersion,  // --version
  kHelp,     // --help
};

struct CommandLine {
  Mode mode = Mode::kServe;
  // --http ADDRESS, with kServe or kCheck: serve over HTTP on ADDRESS (or
  // check its settings); empty: standard input and output.
  std::string http_address = {};
};

// What |args| (the arguments after the program's name) ask for: no
// argument, --http ADDRESS, --check (with or without --http ADDRESS, in
// either order), --version or --help. An unknown argument, or one more than
// these forms take, fails with `unknown argument "ARG" (see --help)` naming
// the first that is not taken; --http with no address after it fails with
// `--http needs an address, HOST:PORT (see --help)`.
Expected<CommandLine> ParseCommandLine(std::span<const std::string_view> args);

// What --help prints: the usage, the options and the settings.
std::string_view Usage();

}  // namespace orvane::app
