/*
 * Builds the file error texts. The other functions choose an operation and a reason and pass them
 * to PathProblem, which alone fixes the layout.
 */
#include "platform/file_errors.h"

#include "platform/platform.h"

namespace orvane::platform {

std::string PathProblem(std::string_view op, std::string_view path, std::string_view what) {
  std::string text;
  // The 3 covers the space and the ": " added between the parts: "open", "a" and "denied" need 4 +
  // 1 + 6 + 3 = 14 characters.
  text.reserve(op.size() + path.size() + what.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(what);
  return text;
}

std::string PathError(std::string_view op, std::string_view path, int err) {
  return PathProblem(op, path, ErrnoText(err));
}

std::string NotRegular(std::string_view path, std::string_view kind) {
  std::string what = "not a regular file (";
  what.append(kind).append(")");
  return PathProblem("open", path, what);
}

std::string LinkNotFollowed(std::string_view path) {
  return PathProblem("open", path, "symbolic link, not followed");
}

std::string LargerThan(std::string_view path, size_t max_size) {
  std::string what = "larger than ";
  what.append(std::to_string(max_size)).append(" bytes");
  return PathProblem("read", path, what);
}

}  // namespace orvane::platform
