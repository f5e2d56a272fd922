#pragma once
// The command line: with no argument the program is the MCP server, as
// clients start it; one option asks for something else.

#include <span>
#include <string_view>

#include "result.h"

namespace orvane::app {

// The program's name and version, as --version prints them and as the server
// announces itself.
inline constexpr char kProgramName[] = "orvane-mcp-server";
inline constexpr char kVersion[] = "1.0.0";

enum class Mode {
  kServe,    // no argument: serve MCP on standard input and output
  kCheck,    // --check: check the set-up and print a report
  kVersion,  // --version
  kHelp,     // --help
};

// The mode that |args| (the arguments after the program's name) ask for. An
// unknown argument, or more than one, fails with
// `unknown argument "ARG" (see --help)` naming the first that is not taken.
Expected<Mode> ParseCommandLine(std::span<const std::string_view> args);

// What --help prints: the usage, the options and the settings.
std::string_view Usage();

}  // namespace orvane::app
