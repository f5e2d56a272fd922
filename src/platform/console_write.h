#pragma once
// What a write to standard output comes to, the same on every system; how
// the write waits, and what the system calls its failure, are the console
// files' own (posix_console.cpp, windows_console.cpp).

#include <string>
#include <string_view>

#include "messages.h"
#include "result.h"

namespace orvane::platform {

// How one write of a whole buffer ended.
enum class WriteResult {
  kDone,     // all of it was written
  kStopped,  // a stop request abandoned the write
  kFailed,   // the system refused it
};

// The result of WriteStdout for a write that ended as |result|: nothing when
// done; kStopped and "write /dev/stdout: context canceled" when a stop
// abandoned it; "write /dev/stdout: " and |why|() when it failed.
template <typename Why>
Expected<void> StdoutWritten(WriteResult result, Why why) {
  switch (result) {
    case WriteResult::kDone:
      return {};
    case WriteResult::kStopped:
      return Fail(ErrorKind::kStopped,
                  std::string(messages::kWriteStdout).append(messages::kContextCanceled));
    case WriteResult::kFailed:
      break;
  }
  return Fail(std::string(messages::kWriteStdout).append(why()));
}

}  // namespace orvane::platform
