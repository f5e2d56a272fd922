#pragma once
// The program: the command line, then the server's main job (settings from
// the environment, the tools, serving) or --check.

#include <span>
#include <string_view>

namespace orvane::app {

// Runs the program with |args|, the arguments after its name: serves
// standard input and output until the input ends or a stop request arrives
// (no argument), or does what the one option asks. Returns the process's
// exit status: 0, 1 when --check found a failure, 2 for a bad command line.
int Run(std::span<const std::string_view> args);

}  // namespace orvane::app
