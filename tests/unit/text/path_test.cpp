// Lexical cleaning of slash-separated paths.

#include "text/path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orvane::path {
namespace {

TEST(PathClean, ResolvesSegmentsWithoutTouchingTheFileSystem) {
  const std::pair<const char*, const char*> cases[] = {
      // Nothing left: "." for a relative path, "/" for a rooted one.
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/..", "."},
      {"/", "/"},
      {"//", "/"},
      {"/./", "/"},
      // Repeated slashes collapse; a trailing slash goes.
      {"a/b", "a/b"},
      {"a/", "a"},
      {"a//", "a"},
      {"/a/", "/a"},
      {"//a//b/", "/a/b"},
      {"a//b///c", "a/b/c"},
      // "." segments go.
      {"./a", "a"},
      {"a/./b/", "a/b"},
      {"a/./b/.", "a/b"},
      // ".." removes the name before it.
      {"a/b/../c", "a/c"},
      {"a/b/c/../../d", "a/d"},
      {"a/./../b", "b"},
      {"a/b/..", "a"},
      // At the root ".." is dropped.
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      // A relative path keeps the ".." that have no name before them.
      {"..", ".."},
      {"../x", "../x"},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"../..", "../.."},
      {"../../a/../b", "../../b"},
      // Names that only start with dots are names.
      {"...", "..."},
      {".a/..b/", ".a/..b"},
      {"a/.../..", "a"},
      // A backslash is an ordinary character.
      {R"(C:\data\x)", R"(C:\data\x)"},
      {R"(C:\data\..\y)", R"(C:\data\..\y)"},
      {R"(a/..\b)", R"(a/..\b)"},
      {R"(a\/..)", "."},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Clean(in), out);
    EXPECT_EQ(Clean(out), out);  // a clean path stays as it is
  }
}

}  // namespace
}  // namespace orvane::path
