/*
 * Checks the JSON writer and reader mostly by sending text through both: a text is parsed into a
 * value, the value is written back, and the result is compared byte for byte. String escapes and
 * plain doubles go straight to their writer functions instead. The reader cases then look at
 * repaired strings, refused texts, exact error messages and member lookup. No state is shared
 * between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "support/json_text.h"

namespace orvane::json {
namespace {

// Reads the text and writes the value back. The parse check is an EXPECT because a fatal ASSERT
// can only be used in a function returning void, so after a failed parse the function still writes
// whatever v holds.
std::string RoundTrip(std::string_view text) {
  Json v;
  EXPECT_EQ(orvane::testing::ParseInto(text, &v), std::nullopt) << text;
  return Write(v);
}

TEST(JsonWriter, NumbersInShortestForm) {
  // Exponents start at 1e21 and at 1e-7, so 1e20 and 0.000001 are written out in full.
  // 9007199254740993 is 2^53 + 1, which no double can hold, so getting it back shows that integers
  // do not pass through double.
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
    // Called directly because the reader repairs invalid UTF-8 while parsing, so a round trip
    // would never hand these bad bytes to the writer.
    WriteString(in, &got);
    EXPECT_EQ(got, out);
  }
}

// Byte order puts capitals first, then the underscore, then small letters: B is 0x42, _ is 0x5F
// and a is 0x61. Nested objects are sorted too, while array elements keep their places.
TEST(JsonWriter, CompactWithKeysInByteOrder) {
  EXPECT_EQ(RoundTrip(R"({ "b": [1, {"z":null,"Z":true}], "a": "x", "_": {} , "B": []})"),
            R"({"B":[],"_":{},"a":"x","b":[1,{"Z":true,"z":null}]})");
}

// Unlike Write, which gives 1e+21 for the first value, this form never uses an exponent in these
// cases.
TEST(JsonWriter, PlainDoubles) {
  const std::pair<double, const char*> cases[] = {
      {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {1.5, "1.5"}, {1, "1"}};
  for (const auto& [in, out] : cases) {
    std::string got;
    WriteDoublePlain(in, &got);
    EXPECT_EQ(got, out);
  }
}

TEST(JsonReader, InvalidUtf8IsReplacedNotRejected) {
  Json v;
  ASSERT_EQ(orvane::testing::ParseInto("{\"a\":\"x\xFFy\"}", &v), std::nullopt);
  EXPECT_EQ(v["a"].get<std::string>(), "x\xEF\xBF\xBDy");
  // An overlong form: one replacement per byte.
  ASSERT_EQ(orvane::testing::ParseInto("[\"\xE0\x80\x80\"]", &v), std::nullopt);
  EXPECT_EQ(v[0].get<std::string>(), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Covers empty and blank text, a second value, an unclosed object, a trailing comma, a cut literal
// and text after a complete value.
TEST(JsonReader, RejectsAnythingButOneValue) {
  for (const char* text : {"", "   ", "{} {}", "{", "[1,]", "nul", "{\"a\":1}x"}) {
    Json v;
    EXPECT_NE(orvane::testing::ParseInto(text, &v), std::nullopt) << text;
  }
}

TEST(JsonReader, BuildsTheValueTheTextDescribes) {
  // These are already compact with sorted keys, so each must come back unchanged. The two integers
  // are the largest unsigned and the smallest signed 64-bit values.
  const char* same[] = {
      R"({"a":[1,-2,3.5,true,false,null,"s",{"b":[]},[[{}]]],"c":{}})",
      "18446744073709551615",
      "-9223372036854775808",
      R"("é\"\\")",
      "[]",
  };
  for (const char* text : same) EXPECT_EQ(RoundTrip(text), text);
  EXPECT_EQ(RoundTrip(R"("\u00e9")"), "\"é\"");
  EXPECT_EQ(RoundTrip(R"({"k":1,"k":[2]})"), R"({"k":[2]})");  // a repeated key: the last wins
  EXPECT_EQ(RoundTrip(R"( { "b" : 1 , "a" : "x" } )"), R"({"a":"x","b":1})");
}

// Columns count from 1: in both texts the offending character is the fourth.
TEST(JsonReader, ErrorsNameTheFaultWithoutTheLibraryTag) {
  Json v;
  EXPECT_EQ(orvane::testing::ParseInto("[1,]", &v),
            "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
            "unexpected ']'; expected '[', '{', or a literal");
  EXPECT_EQ(orvane::testing::ParseInto("{} x", &v),
            "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
            "invalid literal; last read: '{} x'; expected end of input");
}

// FindMember returns a pointer to the member, or null when no key matches. Only letter case is
// ignored, so "page_info" does not find "PAGEINFO".
TEST(JsonReader, FindMemberPrefersExactKey) {
  Json v;
  ASSERT_EQ(orvane::testing::ParseInto(R"({"List":1,"list":2,"PAGEINFO":3})", &v), std::nullopt);
  EXPECT_EQ(*FindMember(v, "list"), 2);
  EXPECT_EQ(*FindMember(v, "LIST"), 1);  // no exact match: first case-insensitive one
  EXPECT_EQ(*FindMember(v, "PageInfo"), 3);
  EXPECT_EQ(FindMember(v, "page_info"), nullptr);
}

}  // namespace
}  // namespace orvane::json
