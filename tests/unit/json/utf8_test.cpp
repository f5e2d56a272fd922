// UTF-8: the length of one sequence, validity, repair and where text may be cut.

#include "json/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::utf8 {
namespace {

// Spells bytes as hex pairs for trace messages, since many cases are not valid UTF-8 and would
// garble the log. "\xC3\xA9" becomes "C3 A9 ", and the trailing space separates it from the words
// appended by the callers.
std::string Hex(std::string_view text) {
  std::string out;
  // The bytes must be unsigned: where char is signed, 0xC3 would be negative and its shift would
  // index before the digits.
  for (const unsigned char c : text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

// A length of 0 means that no well-formed sequence starts at that offset. The rows sit on the
// borders of each length: E0 A0 80 is the lowest three-byte form and E0 9F BF just below it is
// refused, while F4 8F BF BF is U+10FFFF and F4 90 80 80 is one past it.
TEST(Utf8, SequenceLength) {
  const struct {
    std::string text;
    size_t at;
    size_t length;
  } cases[] = {
      {"a", 0, 1},
      {"\x7F", 0, 1},
      {"a\xC3\xA9", 1, 2},
      {"\xC2\x80", 0, 2},
      {"\xDF\xBF", 0, 2},
      {"\xC1\xBF", 0, 0},  // overlong
      {"\xC0\x80", 0, 0},  // overlong
      {"\xC2", 0, 0},      // cut short
      {"\xC2\x41", 0, 0},  // not a continuation byte
      {"\xC2\xC0", 0, 0},
      {"\x80", 0, 0},  // a continuation byte alone
      {"\xE0\xA0\x80", 0, 3},
      {"\xE0\x9F\xBF", 0, 0},  // overlong
      {"\xE2\x82\xAC", 0, 3},
      {"\xE2\x82", 0, 0},
      {"\xED\x9F\xBF", 0, 3},
      {"\xED\xA0\x80", 0, 0},  // a surrogate
      {"\xEF\xBF\xBF", 0, 3},
      {"\xF0\x90\x80\x80", 0, 4},
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
      {"\xF4\x8F\xBF\xBF", 0, 4},
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xF0\x9F\x98\x41", 0, 0},
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text) + "at " + std::to_string(c.at));
    EXPECT_EQ(SequenceLength(c.text, c.at), c.length);
  }
}

TEST(Utf8, IsValidAndSanitize) {
  // Three bytes long, so repair can make text grow: the four bytes F4 90 80 80 become twelve.
  const std::string kFix = "\xEF\xBF\xBD";  // U+FFFD
  // Valid text must come back unchanged, including an embedded NUL, which needs the explicit
  // length because a plain literal would end there.
  const struct {
    std::string text;
    bool valid;
    std::string sanitized;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", true, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"a\x80z", false, "a" + kFix + "z"},
      {"\xC3", false, kFix},
      {"\xE2\x82z", false, kFix + kFix + "z"},  // one replacement per byte
      {"\xED\xA0\x80", false, kFix + kFix + kFix},
      {"\xC0\xAF", false, kFix + kFix},
      {"\xF4\x90\x80\x80", false, kFix + kFix + kFix + kFix},
      {"ok\xFF\xC3\xA9", false, "ok" + kFix + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(IsValid(c.text), c.valid);
    EXPECT_EQ(Sanitize(c.text), c.sanitized);
    // Repaired text must itself pass the check, so a second repair would have nothing to replace.
    EXPECT_TRUE(IsValid(Sanitize(c.text)));
  }
}

// The result is the nearest place at or before n where a cut splits no character, and n beyond the
// end gives the text's size. In "a€b" the euro sign fills bytes 1 to 3, so 2 and 3 both fall back
// to 1, while 4 stays.
TEST(Utf8, BoundaryBefore) {
  // "b" stands in its own literal because a hex escape takes every hex digit that follows, so
  // "\xACb" would be read as one escape.
  const struct {
    std::string text;
    size_t n;
    size_t boundary;
  } cases[] = {
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 3, 3},
      {"abc", 9, 3},
      {"a\xC3\xA9", 2, 1},  // inside é
      {"a\xC3\xA9", 3, 3},  // after it
      {"a\xE2\x82\xAC"
       "b",
       1, 1},  // before €
      {"a\xE2\x82\xAC"
       "b",
       2, 1},
      {"a\xE2\x82\xAC"
       "b",
       3, 1},
      {"a\xE2\x82\xAC"
       "b",
       4, 4},
      {"\xF0\x9F\x98\x80"
       "b",
       3, 0},  // inside a 4-byte sequence
      {"\xF0\x9F\x98\x80"
       "b",
       4, 4},
      {"a\x80\x80\x80\x80", 4, 1},  // at most three bytes back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text) + "n " + std::to_string(c.n));
    EXPECT_EQ(BoundaryBefore(c.text, c.n), c.boundary);
  }
}

}  // namespace
}  // namespace orvane::utf8
