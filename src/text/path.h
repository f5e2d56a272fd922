#pragma once
// Slash-separated paths, as in URLs and on POSIX file systems.

#include <string>
#include <string_view>

namespace orvane::path {

// Cleans |path|: repeated slashes collapse, "." segments go, ".." removes the
// name before it (at the root it is dropped; at the start of a relative path,
// or after another leading "..", it stays), a trailing slash goes. A
// backslash is an ordinary character. A path that cleans to nothing gives ".".
std::string Clean(std::string_view path);

}  // namespace orvane::path
