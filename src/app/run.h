#pragma once
// The program: the command line, then the server's main job (settings from
// the environment, the tools, serving) or --check.

#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace orvane::app {

// Runs the program with |args|, the arguments after its name: serves
// standard input and output until the input ends or a stop request arrives
// (no argument), or does what the one option asks. Returns the process's
// exit status: 0, 1 when --check found a failure, 2 for a bad command line.
int Run(std::span<const std::string_view> args);

// The log line for serving that ended with |error|: "Server error: " and the
// error's text, or "context canceled" for any error of kind kStopped, since a
// stop request ends serving however it found the server, also in a write
// that it abandoned.
std::string ServingEndLine(const Error& error);

}  // namespace orvane::app
