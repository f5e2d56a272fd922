// Outside text made safe for a terminal line: every control character
// escaped, every other character kept.

#include "text/printable.h"

#include <gtest/gtest.h>

namespace orvane::text {
namespace {

TEST(Printable, EscapesControlsAndKeepsTheRest) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain text, C:\\path", "plain text, C:\\path"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[1A\x1b[2K", "\\u001b[1A\\u001b[2K"},
      {std::string_view("nul\0del\x7f", 8), "nul\\u0000del\\u007f"},
      // U+009B (CSI) and U+0085 (NEL) are controls; U+00A0 is not.
      {"\xc2\x9b"
       "2J \xc2\x85 \xc2\xa0",
       "\\u009b2J \\u0085 \xc2\xa0"},
      {"令牌 ✓ 😀", "令牌 ✓ 😀"},
      // Bytes that are no UTF-8: a lone continuation byte, a cut sequence.
      {"a\x80z \xe4\xbd", "a\xef\xbf\xbdz \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace orvane::text
