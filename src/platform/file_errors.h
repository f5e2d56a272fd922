#pragma once
// The texts of file errors, the same on every system: "OP PATH: WHAT". The
// platform files choose the error's kind; the words are written here once.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::platform {

// "OP PATH: WHAT"
std::string PathProblem(std::string_view op, std::string_view path, std::string_view what);

// "OP PATH: " and the system's text for the error number |err| (ErrnoText).
std::string PathError(std::string_view op, std::string_view path, int err);

// "open PATH: not a regular file (KIND)"
std::string NotRegular(std::string_view path, std::string_view kind);

// "open PATH: symbolic link, not followed"
std::string LinkNotFollowed(std::string_view path);

// "read PATH: larger than MAX bytes"
std::string LargerThan(std::string_view path, size_t max_size);

}  // namespace orvane::platform
