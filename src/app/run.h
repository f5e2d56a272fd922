#pragma once
// The server's main job: settings from the environment, the tools, serving.

namespace orvane::app {

// Serves standard input and output until the input ends or a stop request
// arrives. Returns the process's exit status.
int Run();

}  // namespace orvane::app
