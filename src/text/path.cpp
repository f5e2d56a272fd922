/*
 * Tidies a path purely as text: it is split at slashes, the segments are filtered over a stack,
 * and the rest is joined again. The file system is not consulted, so links are not resolved.
 */
#include "text/path.h"

#include <vector>

namespace orvane::path {
namespace {

// Segments of a slash-separated path, in order, empty ones included.
std::vector<std::string_view> SplitSlash(std::string_view path) {
  // The parts are views into |path| and must not outlive it. "/a//b/" gives "", "a", "", "b", "".
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view seg : SplitSlash(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // "a/../../b" gives "../b", while "/../b" gives "/b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(seg);
      }
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace orvane::path
