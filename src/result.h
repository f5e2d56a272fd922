#pragma once
// The one result type: a value, or an error. An error has a kind, which a
// caller decides on, and a text, which finally reaches the MCP client or the
// log and may be empty.

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace orvane {

// What went wrong, as far as some caller decides on it; everything else is
// kOther.
enum class ErrorKind {
  kOther,
  kStopped,            // a stop request ended the wait or the work
  kNotFound,           // a file, or a folder on its path, does not exist
  kNotRegular,         // a symbolic link not followed, a FIFO, a folder, a device
  kTooLarge,           // a file larger than the limit it is read with
  kTimedOut,           // a wait ran out of time
  kDamaged,            // content that cannot be used: truncated, damaged, sealed under another key
  kUnknownKey,         // a token signed under a key id that the key set does not hold
  kInsufficientScope,  // a valid token without every scope required
  kStoreDown,          // a store that cannot be reached, or does not answer within its time limit
  kUnavailable,        // what a check needs is not known yet (an issuer's keys never fetched)
};

struct Error {
  ErrorKind kind = ErrorKind::kOther;
  std::string text = {};
};

template <typename T>
using Expected = tl::expected<T, Error>;

// The failed form of any Expected: `return Fail("why");` (kOther) or
// `return Fail(ErrorKind::kStopped, "why");`.
inline tl::unexpected<Error> Fail(std::string text) {
  return tl::unexpected<Error>(Error{ErrorKind::kOther, std::move(text)});
}
inline tl::unexpected<Error> Fail(ErrorKind kind, std::string text) {
  return tl::unexpected<Error>(Error{kind, std::move(text)});
}
// An error passed on as it is, kind and text, as the failed form of another
// Expected.
inline tl::unexpected<Error> Fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace orvane
