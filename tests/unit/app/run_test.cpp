// The program's last line when serving ends with an error: a stop request is
// told by the error's kind, whatever its text.

#include "app/run.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

TEST(ServingEndLine, AStopReadsAsTheStopWhateverItsText) {
  const struct {
    Error error;
    const char* line;
  } cases[] = {
      {{ErrorKind::kStopped, "write /dev/stdout: context canceled"},
       "Server error: context canceled"},
      {{ErrorKind::kStopped, "lock /tmp/access_token.json.lock: context canceled"},
       "Server error: context canceled"},
      {{ErrorKind::kStopped, ""}, "Server error: context canceled"},
      {{ErrorKind::kOther, "failed to write response: write /dev/stdout: broken pipe"},
       "Server error: failed to write response: write /dev/stdout: broken pipe"},
      {{ErrorKind::kTimedOut, "read /dev/stdin: timed out"},
       "Server error: read /dev/stdin: timed out"},
      {{ErrorKind::kOther, ""}, "Server error: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServingEndLine(c.error), c.line) << c.error.text;
  }
}

}  // namespace
}  // namespace orvane::app
