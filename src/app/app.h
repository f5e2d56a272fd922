#pragma once
// The start-up sequence: settings, server assembly, tools, serving.

namespace orvane::app {

// Runs the server until its input ends or it is asked to stop; returns the
// process exit status (always 0).
int Run();

}  // namespace orvane::app
