// Framing: serving a byte stream one line at a time, with the line length
// bounded and stop requests honoured while waiting.
#include "mcp/stdio_loop.h"

#include <algorithm>

#include "log/log.h"
#include "mcp/jsonrpc.h"
#include "mcp/server.h"
#include "messages.h"
#include "platform/platform.h"

namespace orvane::mcp {
namespace {

// How serving ends when a stop request ends it.
tl::unexpected<Error> Stopped() {
  return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled));
}

}  // namespace

Expected<void> ServeLines(const LineStreams& streams, const LineHandler& handle) {
  // Input is read in pieces straight into |pending|. Lines are served from
  // |start| on; the served part is dropped only before the next read, so a
  // burst of short lines costs no copying. |skipping| marks the rest of a
  // line that was too long: its bytes are dropped as they arrive.
  constexpr size_t kReadBytes = size_t{64} << 10;
  // The most buffer capacity kept between lines.
  constexpr size_t kKeptCapacity = size_t{1} << 20;
  std::string pending;
  size_t start = 0, scan_from = 0;
  bool skipping = false;
  auto answer = [&streams](std::string response) -> Expected<void> {
    response.push_back('\n');
    if (auto written = streams.write(response); !written) {
      // A write cut short by a stop request is the stop itself.
      if (written.error().kind == ErrorKind::kStopped) return Stopped();
      std::string text(messages::kFailedToWriteResponse);
      text.append(written.error().text);
      log::Line(std::string(messages::kErrorHandlingMessage).append(text));
      return Fail(std::move(text));
    }
    return {};
  };
  for (;;) {
    const size_t nl = pending.find('\n', scan_from);
    if (nl != std::string::npos) {
      const std::string_view line = std::string_view(pending).substr(start, nl - start);
      const bool skipped = skipping;
      start = scan_from = nl + 1;
      skipping = false;
      if (skipped) continue;  // the end of a line already answered
      // A grown buffer is given back as soon as the handler has read the
      // line: only the bytes after it are kept, in a buffer of their size.
      bool released = false;
      const LineRelease release = [&] {
        if (released || pending.capacity() <= kKeptCapacity) return;
        released = true;
        std::string(pending, start).swap(pending);
        start = scan_from = 0;
      };
      // Reads stop at kMaxLineBytes + 1 pending bytes, so |line| is within the limit.
      std::optional<std::string> response = handle(line, release);
      if (response) {
        if (auto sent = answer(std::move(*response)); !sent) return sent;
      }
      // A stop request that came while a request ran ends serving now.
      if (streams.stop_requested()) return Stopped();
      continue;
    }

    // No line feed in what is pending: make room and read more.
    if (skipping) {
      pending.clear();
      start = 0;
    } else if (pending.size() - start > kMaxLineBytes) {
      // Too long already: answer now and drop the line as it goes on.
      pending.clear();
      start = 0;
      skipping = true;
      if (auto sent =
              answer(ErrorResponse(Json(), kParseError, std::string(messages::kParseError)));
          !sent)
        return sent;
    } else if (start > 0) {
      pending.erase(0, start);
      start = 0;
    }
    // A buffer grown by a long line is given back once what it holds is small.
    if (pending.capacity() > kKeptCapacity && pending.size() <= kKeptCapacity / 2) {
      std::string(pending).swap(pending);
    }
    scan_from = pending.size();

    // Hold at most kMaxLineBytes + 1 bytes: enough to serve a line at the
    // limit with its line feed, or to see that a line is over it. The buffer
    // grows to no more than that, so a line at the limit is held once.
    const size_t used = pending.size();
    const size_t room = std::min(kReadBytes, kMaxLineBytes + 1 - used);
    if (used + room > pending.capacity()) {
      // Doubling, except that past half the limit the next step is the last.
      const size_t wanted = std::max(2 * pending.capacity(), used + room);
      std::string grown;
      grown.reserve(wanted > kMaxLineBytes / 2 ? kMaxLineBytes + 1 : wanted);
      grown.append(pending);
      pending.swap(grown);
    }
    pending.resize(used + room);
    const Expected<size_t> got = streams.read(pending.data() + used, room);
    pending.resize(got ? used + *got : used);
    if (got && *got > 0) continue;
    if (got) return {};  // the end of input: a fragment without a line feed is dropped
    if (got.error().kind == ErrorKind::kStopped) {
      log::Line(std::string(messages::kErrorReadingInput).append(messages::kContextCanceled));
      return Stopped();
    }
    log::Line(std::string(messages::kErrorReadingInput).append(got.error().text));
    return Fail(got.error());
  }
}

Expected<void> Server::ServeStdio() {
  Prepare();
  return ServeLines({platform::ReadInput, platform::WriteStdout, platform::StopRequested},
                    [this](std::string_view line, const LineRelease& release) {
                      return HandleMessage(line, release);
                    });
}

}  // namespace orvane::mcp
