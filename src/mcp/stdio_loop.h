#pragma once
// Framing: serving a byte stream one line at a time, with the line length
// bounded and stop requests honoured while waiting. Server::ServeStdio runs it
// on standard input and output; tests run it on their own reader and writer.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "result.h"

namespace orvane::mcp {

// Where the lines come from and where the answers go, with the contracts of
// platform::ReadInput, platform::WriteStdout and platform::StopRequested.
struct LineStreams {
  std::function<Expected<size_t>(char* buf, size_t capacity)> read;
  std::function<Expected<void>(std::string_view data)> write;
  std::function<bool()> stop_requested;
};

// Lets the bytes of the line being served go: the line's text is no longer
// valid once it is called.
using LineRelease = std::function<void()>;

// Answers one line (without its line feed; a CR before it stays): the answer
// line without its line feed, or nothing when the line gets no answer. The
// line's text stays valid while the handler runs, unless the handler calls
// |release| once it has read it (then a long line is not kept while it is
// served).
using LineHandler =
    std::function<std::optional<std::string>(std::string_view line, const LineRelease& release)>;

// Reads |streams| until the input ends (success) or a stop request, a read or
// a write failure ends serving (the error, also logged; a stop request, seen
// in a read, a write or after a line was handled, gives kStopped and
// "context canceled"). Each line of at most
// kMaxLineBytes (line feed not counted) goes to |handle|, and its answer is
// written with a line feed in one write. A longer line is answered once with
// -32700 "Parse error" and its bytes are dropped up to its line feed. A last
// fragment without a line feed is dropped. A stop request seen after a line
// was handled ends serving.
Expected<void> ServeLines(const LineStreams& streams, const LineHandler& handle);

}  // namespace orvane::mcp
