// The line framing over a reader and a writer of the test's own: lines cut
// across reads, CR LF, a last line without a line feed, the 16 MiB cap, stop
// requests and failed reads and writes.

#include "mcp/stdio_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "mcp/server.h"
#include "support/mcp_lines.h"

namespace orvane::mcp {
namespace {

// How the input ends once the pieces are read.
enum class End {
  kInput,  // the end of input
  kStop,   // a read ended by a stop request
  kError,  // a failed read
};

// Serves |pieces| as the input: each read gives bytes of one piece only (at
// most what the framing has room for), so a piece boundary is a cut between
// reads; then |end|. Each line is answered with "<line>"; a line "stop"
// raises a stop request once it is handled.
struct Framing {
  explicit Framing(std::vector<std::string> pieces, End end = End::kInput)
      : pieces(std::move(pieces)), end(end) {}

  Expected<void> Serve() {
    LineStreams streams{[this](char* buf, size_t capacity) -> Expected<size_t> {
                          while (next < pieces.size() && offset == pieces[next].size()) {
                            ++next;
                            offset = 0;
                          }
                          if (next == pieces.size()) {
                            switch (end) {
                              case End::kInput:
                                return size_t{0};
                              case End::kStop:
                                return Fail(ErrorKind::kStopped, "context canceled");
                              case End::kError:
                                return Fail("read /dev/stdin: input/output error");
                            }
                          }
                          const size_t n = std::min(capacity, pieces[next].size() - offset);
                          std::memcpy(buf, pieces[next].data() + offset, n);
                          offset += n;
                          return n;
                        },
                        [this](std::string_view data) -> Expected<void> {
                          if (write_error) return Fail(*write_error);
                          writes.emplace_back(data);
                          return {};
                        },
                        [this] { return stop; }};
    // The handler keeps the line and lets the framing's bytes go at once:
    // the lines after it must still come whole.
    return ServeLines(
        streams,
        [this](std::string_view text, const LineRelease& release) -> std::optional<std::string> {
          const std::string& line = lines.emplace_back(text);
          release();
          if (line == "stop") stop = true;
          if (line == "quiet") return std::nullopt;
          std::string answer = "<";
          answer.append(line).push_back('>');
          return answer;
        });
  }

  std::vector<std::string> pieces;
  End end;
  size_t next = 0, offset = 0;
  bool stop = false;
  std::optional<Error> write_error;
  std::vector<std::string> lines;   // as the handler got them
  std::vector<std::string> writes;  // one per write
};

TEST(ServeLines, CutsTheInputIntoLines) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::vector<std::string> writes;
  } cases[] = {
      {"one line", {"a\n"}, {"a"}, {"<a>\n"}},
      {"lines in one read",
       {"a\nbb\n\nc\n"},
       {"a", "bb", "", "c"},
       {"<a>\n", "<bb>\n", "<>\n", "<c>\n"}},
      {"a line cut across reads", {"{\"x", "\":", "1}\n"}, {"{\"x\":1}"}, {"<{\"x\":1}>\n"}},
      {"a line begun in the read that ended the one before",
       {"a\nb", "c\nd", "\n"},
       {"a", "bc", "d"},
       {"<a>\n", "<bc>\n", "<d>\n"}},
      {"a line feed alone in a read", {"ab", "\n", "c", "d\n"}, {"ab", "cd"}, {"<ab>\n", "<cd>\n"}},
      {"CR LF: the CR stays in the line",
       {"a\r\n", "b\r", "\n"},
       {"a\r", "b\r"},
       {"<a\r>\n", "<b\r>\n"}},
      {"a last line without a line feed is dropped", {"a\nb"}, {"a"}, {"<a>\n"}},
      {"input without any line feed", {"abc", "def"}, {}, {}},
      {"a line without an answer writes nothing", {"quiet\na\n"}, {"quiet", "a"}, {"<a>\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Framing run(c.pieces);
    const Expected<void> served = run.Serve();
    EXPECT_TRUE(served) << served.error().text;
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.writes, c.writes);
  }
}

TEST(ServeLines, ALineOverTheCapIsAnsweredOnceAndSkipped) {
  const std::string at_cap(kMaxLineBytes, 'x');
  const std::string over_cap(kMaxLineBytes + 1, 'y');
  const std::string parse_error = std::string(testing::kParseError) + "\n";
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::vector<std::string> writes;
  } cases[] = {
      {"a line at the cap is served",
       {"a\n", at_cap + "\nb\n"},
       {"a", at_cap, "b"},
       {"<a>\n", "<" + at_cap + ">\n", "<b>\n"}},
      {"one byte over: one -32700, the rest of the line skipped",
       {"a\n", over_cap, "yyy", "y\nb\n"},
       {"a", "b"},
       {"<a>\n", parse_error, "<b>\n"}},
      {"over the cap with its line feed in the same read",
       {over_cap + "\nb\n"},
       {"b"},
       {parse_error, "<b>\n"}},
      {"over the cap and never ended", {over_cap + over_cap}, {}, {parse_error}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Framing run(c.pieces);
    const Expected<void> served = run.Serve();
    EXPECT_TRUE(served) << served.error().text;
    // Whole lines are compared by size and ends first, to keep a failure short.
    ASSERT_EQ(run.lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_TRUE(run.lines[i] == c.lines[i]) << i;
    ASSERT_EQ(run.writes.size(), c.writes.size());
    for (size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_TRUE(run.writes[i] == c.writes[i]) << i << ": " << run.writes[i].substr(0, 80);
    }
  }
}

TEST(ServeLines, StopsOnAStopRequestOrAFailedReadOrWrite) {
  {
    SCOPED_TRACE("a stop request seen after a line ends serving");
    Framing run({"a\nstop\nb\n"});
    const Expected<void> served = run.Serve();
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().text, "context canceled");
    EXPECT_EQ(run.lines, (std::vector<std::string>{"a", "stop"}));
    EXPECT_EQ(run.writes, (std::vector<std::string>{"<a>\n", "<stop>\n"}));
  }
  {
    SCOPED_TRACE("a read ended by a stop request");
    Framing run({"a\n", "b"}, End::kStop);
    const Expected<void> served = run.Serve();
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().text, "context canceled");
    EXPECT_EQ(run.lines, (std::vector<std::string>{"a"}));
  }
  {
    SCOPED_TRACE("a failed read");
    Framing run({"a\n"}, End::kError);
    const Expected<void> served = run.Serve();
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().text, "read /dev/stdin: input/output error");
  }
  {
    SCOPED_TRACE("a failed write");
    Framing run({"a\nb\n"});
    run.write_error = Error{ErrorKind::kOther, "write /dev/stdout: broken pipe"};
    const Expected<void> served = run.Serve();
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().text, "failed to write response: write /dev/stdout: broken pipe");
    EXPECT_EQ(run.lines, (std::vector<std::string>{"a"}));
  }
}

// What ends serving is told by its kind: a stop request, however it was seen
// (after a line, in a read, in a write it cut short), is kStopped, and the
// program's last line then reads as the stop it was.
TEST(ServeLines, EndsWithTheKindOfWhatEndedIt) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    End end;
    std::optional<Error> write_error;
    ErrorKind kind;
    const char* text;
    const char* last_line;
  };
  const Case cases[] = {
      {"a stop request during a call",
       {"a\nstop\nb\n"},
       End::kInput,
       std::nullopt,
       ErrorKind::kStopped,
       "context canceled",
       "Server error: context canceled"},
      {"a read ended by a stop request",
       {"a\n"},
       End::kStop,
       std::nullopt,
       ErrorKind::kStopped,
       "context canceled",
       "Server error: context canceled"},
      {"a write cut short by a stop request",
       {"a\n"},
       End::kInput,
       Error{ErrorKind::kStopped, "write /dev/stdout: context canceled"},
       ErrorKind::kStopped,
       "context canceled",
       "Server error: context canceled"},
      {"a failed read",
       {"a\n"},
       End::kError,
       std::nullopt,
       ErrorKind::kOther,
       "read /dev/stdin: input/output error",
       "Server error: read /dev/stdin: input/output error"},
      {"a failed write",
       {"a\n"},
       End::kInput,
       Error{ErrorKind::kOther, "write /dev/stdout: broken pipe"},
       ErrorKind::kOther,
       "failed to write response: write /dev/stdout: broken pipe",
       "Server error: failed to write response: write /dev/stdout: broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framing run(c.pieces, c.end);
    run.write_error = c.write_error;
    const Expected<void> served = run.Serve();
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().kind, c.kind);
    EXPECT_EQ(served.error().text, c.text);
    EXPECT_EQ(app::ServingEndLine(served.error()), c.last_line);
  }
}

}  // namespace
}  // namespace orvane::mcp
