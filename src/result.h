#pragma once
// The one result type: a value, or the text of what went wrong. The text is
// what finally reaches the MCP client or the log, and may be empty.

#include <string>
#include <tl/expected.hpp>

namespace orvane {

template <typename T>
using Expected = tl::expected<T, std::string>;

// The failed form of any Expected: `return Fail("why");`.
inline tl::unexpected<std::string> Fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace orvane
