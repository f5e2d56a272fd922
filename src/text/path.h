#pragma once
// Slash-separated paths, as in URLs and on POSIX file systems.

#include <string>
#include <string_view>

namespace orvane::path {

// Cleans |path|: repeated slashes collapse, "." segments go, ".." removes the
// segment before it (at the root it is dropped), a trailing slash goes. A
// backslash is an ordinary character. The empty path gives ".".
std::string Clean(std::string_view path);

}  // namespace orvane::path
