// The writer: numbers in their shortest form, string escapes, key order.

#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/json_text.h"

namespace orvane::json {
namespace {

using orvane::testing::RoundTrip;

TEST(JsonWriter, NumbersInShortestForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "1"},
      {"100.0", "100"},
      {"0.5", "0.5"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"1e-7", "1e-7"},
      {"0.000001", "0.000001"},
      {"1.5e-10", "1.5e-10"},
      {"-0.0", "-0"},
      {"1.23456789012345678901234e23", "1.2345678901234569e+23"},
      {"123456789012345678901234", "123456789012345678901234"},  // integers keep their digits
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {"2.5e-300", "2.5e-300"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RoundTrip(in), out) << in;
}

TEST(JsonWriter, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"中文", "\"中文\""},
      {"\xFF", R"("\ufffd")"},
      {"a\xE4\xB8", R"("a\ufffd\ufffd")"},          // truncated sequence: one per byte
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
      {"\xE0\x80\x80", R"("\ufffd\ufffd\ufffd")"},  // overlong U+0000
      {"\xE0\xA0\x80", "\"\xE0\xA0\x80\""},         // U+0800, the first three-byte form
      {"\x7F/", "\"\x7F/\""},
  };
  for (const auto& [in, out] : cases) {
    std::string got;
    WriteString(in, &got);
    EXPECT_EQ(got, out);
  }
}

TEST(JsonWriter, CompactWithKeysInByteOrder) {
  EXPECT_EQ(RoundTrip(R"({ "b": [1, {"z":null,"Z":true}], "a": "x", "_": {} , "B": []})"),
            R"({"B":[],"_":{},"a":"x","b":[1,{"Z":true,"z":null}]})");
}

TEST(JsonWriter, PlainDoubles) {
  const std::pair<double, const char*> cases[] = {
      {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {1.5, "1.5"}, {1, "1"}};
  for (const auto& [in, out] : cases) {
    std::string got;
    WriteDoublePlain(in, &got);
    EXPECT_EQ(got, out);
  }
}

}  // namespace
}  // namespace orvane::json
