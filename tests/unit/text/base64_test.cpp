// Base64 with the standard alphabet and padding: strict decoding and its
// error texts, and encoding.

#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::base64 {
namespace {

using namespace std::string_view_literals;

// The test vectors of RFC 4648, section 10, and bytes outside ASCII.
const struct {
  std::string_view data;
  std::string_view text;
} kPairs[] = {
    {""sv, ""sv},
    {"f"sv, "Zg=="sv},
    {"fo"sv, "Zm8="sv},
    {"foo"sv, "Zm9v"sv},
    {"foob"sv, "Zm9vYg=="sv},
    {"fooba"sv, "Zm9vYmE="sv},
    {"foobar"sv, "Zm9vYmFy"sv},
    {"\0\0\0"sv, "AAAA"sv},
    {"\xff\xff"sv, "//8="sv},
    {"\xfb\xef\xbe"sv, "++++"sv},
    {"get_user_info"sv, "Z2V0X3VzZXJfaW5mbw=="sv},
};

TEST(Base64Encode, GivesTheStandardTextWithPadding) {
  for (const auto& [data, text] : kPairs) EXPECT_EQ(Encode(data), text) << text;
}

TEST(Base64Decode, ReadsWhatEncodeWrites) {
  for (const auto& [data, text] : kPairs) {
    EXPECT_EQ(Decode(text), data) << text;
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  for (size_t n = every_byte.size() - 3; n <= every_byte.size(); ++n) {
    EXPECT_EQ(Decode(Encode(every_byte.substr(0, n))), every_byte.substr(0, n)) << n;
  }
}

// The bits after the last whole byte of a padded quantum are not checked:
// "Zh==" reads as "Zg==" does, "Zm9=" as "Zm8=".
TEST(Base64Decode, IgnoresTheUnusedBitsOfTheLastQuantum) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zh=="sv, "f"sv},
      {"Zm9="sv, "fo"sv},
  };
  for (const auto& [text, data] : cases) {
    EXPECT_EQ(Decode(text), data) << text;
  }
}

TEST(Base64Decode, RefusesWithThePositionOfTheFault) {
  const struct {
    std::string_view what;
    std::string_view text;
    size_t at;
  } cases[] = {
      // Bytes outside the alphabet, where they stand.
      {"not Base64 at all", "%%%"sv, 0},
      {"the URL-safe alphabet's minus", "Zm9-"sv, 3},
      {"the URL-safe alphabet's underscore", "Zm9_"sv, 3},
      {"a space between quanta", "Zm9v Zm9v"sv, 4},
      {"a line break is not skipped", "Zm9v\nZm9v"sv, 4},
      {"a NUL byte", "Zm\0v"sv, 2},
      {"a byte above 0x7f", "Zm\x80v"sv, 2},
      {"a byte above 0x7f after padding was due", "Zg=\xff"sv, 3},
      // A last quantum cut short by the end: the position of its first byte.
      {"two bytes without padding", "Zg"sv, 0},
      {"three bytes without padding", "Zm8"sv, 0},
      {"one byte after whole quanta", "Zm9vY"sv, 4},
      {"a long text without its padding", "Z2V0X3VzZXJfaW5mbw"sv, 16},
      // Padding: "xx==" or "xxx=" only, and only at the very end.
      {"one \"=\" where two are due", "Zg="sv, 3},
      {"a byte where the second \"=\" is due", "Zg=A"sv, 3},
      {"padding after one byte", "Z==="sv, 1},
      {"padding alone", "===="sv, 0},
      {"a quantum of padding after a whole one", "Zm9v===="sv, 4},
      {"a third \"=\"", "Zg==="sv, 4},
      {"a second \"=\" after three bytes", "Zm8=="sv, 4},
      {"more quanta after a padded one", "Zg==Zg=="sv, 4},
      {"a byte after padding", "Zm8=A"sv, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Expected<std::string> decoded = Decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, "illegal base64 data at input byte " + std::to_string(c.at));
  }
}

// base64url without padding, as JOSE writes it: the same vectors with the
// padding left out, and the two characters that differ.
TEST(Base64Url, EncodesAndDecodesWithoutPadding) {
  for (const auto& [data, text] : kPairs) {
    std::string url(text.substr(0, text.find('=')));
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(EncodeUrl(data), url) << text;
    EXPECT_EQ(DecodeUrl(url), data) << url;
  }
  EXPECT_EQ(EncodeUrl("\xfb\xef\xbe\xff\xff"sv), "----__8"sv);
  EXPECT_EQ(DecodeUrl("_-_-"), "\xff\xef\xfe"sv);
}

TEST(Base64Url, RefusesWithThePositionOfTheFault) {
  const struct {
    std::string_view what;
    std::string_view text;
    size_t at;
  } cases[] = {
      {"padding", "Zg=="sv, 2},
      {"the standard alphabet's plus", "Zm9+"sv, 3},
      {"the standard alphabet's slash", "Zm9/"sv, 3},
      {"a dot, as between the parts of a token", "Zm9v.Zm9"sv, 4},
      {"a NUL byte", "Zm\0v"sv, 2},
      {"a byte above 0x7f", "Zm\x80v"sv, 2},
      {"a last group of one character", "Zm9vY"sv, 4},
      {"a single character", "Z"sv, 0},
      // "Zh" holds "f" and 4 more bits that are not zero: a second text for "f".
      {"unused bits set after one byte", "Zh"sv, 1},
      {"unused bits set after two bytes", "Zm9"sv, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Expected<std::string> decoded = DecodeUrl(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, "illegal base64url data at input byte " + std::to_string(c.at));
  }
}

}  // namespace
}  // namespace orvane::base64
