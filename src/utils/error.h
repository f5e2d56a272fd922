#pragma once
// Errors are values: an absent Error means success, a present one carries the
// text that finally reaches the MCP client. An error may have an empty text.

#include <optional>
#include <string>

namespace orvane {

using Error = std::optional<std::string>;

}  // namespace orvane
