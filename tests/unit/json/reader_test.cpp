// The reader: one JSON value per text, invalid UTF-8 and lone surrogates
// repaired, number literals kept, NUL bytes refused, errors without the
// library's tag.

#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"
#include "support/json_text.h"

namespace orvane::json {
namespace {

using orvane::testing::RoundTrip;

using orvane::testing::Parsed;

TEST(JsonReader, InvalidUtf8IsReplacedNotRejected) {
  Json v;
  ASSERT_EQ(orvane::testing::ParseInto("{\"a\":\"x\xFFy\"}", &v), std::nullopt);
  EXPECT_EQ(v["a"].get<std::string>(), "x\xEF\xBF\xBDy");
  // An overlong form: one replacement per byte.
  ASSERT_EQ(orvane::testing::ParseInto("[\"\xE0\x80\x80\"]", &v), std::nullopt);
  EXPECT_EQ(v[0].get<std::string>(), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonReader, RejectsAnythingButOneValue) {
  for (const char* text : {"", "   ", "{} {}", "{", "[1,]", "nul", "{\"a\":1}x"}) {
    Json v;
    EXPECT_NE(orvane::testing::ParseInto(text, &v), std::nullopt) << text;
  }
}

TEST(JsonReader, BuildsTheValueTheTextDescribes) {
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

TEST(JsonReader, ErrorsNameTheFaultWithoutTheLibraryTag) {
  Json v;
  EXPECT_EQ(orvane::testing::ParseInto("[1,]", &v),
            "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
            "unexpected ']'; expected '[', '{', or a literal");
  EXPECT_EQ(orvane::testing::ParseInto("{} x", &v),
            "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
            "invalid literal; last read: '{} x'; expected end of input");
}

TEST(JsonReader, FindMemberPrefersExactKey) {
  Json v;
  ASSERT_EQ(orvane::testing::ParseInto(R"({"List":1,"list":2,"PAGEINFO":3})", &v), std::nullopt);
  EXPECT_EQ(*FindMember(v, "list"), 2);
  EXPECT_EQ(*FindMember(v, "LIST"), 1);  // no exact match: first case-insensitive one
  EXPECT_EQ(*FindMember(v, "PageInfo"), 3);
  EXPECT_EQ(FindMember(v, "page_info"), nullptr);
}

TEST(JsonReader, KeepsNumberLiteralsOutsideTheirTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"-0", "-0"},
      {"[-0,-0.0,0,-0e5]", "[-0,-0,0,-0]"},
      {"1e400", "1e400"},
      {"-2e308", "-2e308"},
      {"1.5E+999", "1.5E+999"},
      {"1e-400", "0"},  // underflow is a double: zero
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1.7976931348623159e308", "1.7976931348623159e308"},  // rounds beyond the largest double
      {"-17976931348623159e292", "-17976931348623159e292"},
      {"0.1e310", "0.1e310"},
      {"0.1e309", "1e+308"},
      {"1000e-10000", "0"},
      {std::string(400, '9'), std::string(400, '9')},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {R"({"id":123456789012345678901234567890,"x":[1000000000000000000000]})",
       R"({"id":123456789012345678901234567890,"x":[1000000000000000000000]})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Write(Parsed(in)), out) << in;
}

TEST(JsonReader, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<const char*, std::string> cases[] = {
      {R"("\ud800")", fffd},
      {R"("a\uDFFFb")", "a" + fffd + "b"},
      {R"("\ud83d")", fffd},  // an emoji cut in half
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\u0041")", fffd + "A"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash: no escape follows
      {R"("\"\ud800")", "\"" + fffd},
  };
  for (const auto& [in, out] : cases) {
    const Json v = Parsed(in);
    ASSERT_TRUE(v.is_string()) << in;
    EXPECT_EQ(v.get<std::string>(), out) << in;
  }
  // Keys too, and the writer writes U+FFFD as UTF-8.
  EXPECT_EQ(Write(Parsed(R"({"k\udc00":["\ud800",1e400]})")),
            "{\"k" + fffd + "\":[\"" + fffd + "\",1e400]}");
}

TEST(JsonReader, ANulByteMakesTheTextMoreThanOneValue) {
  using namespace std::string_literals;
  for (const std::string& text :
       {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"s + '\0' + R"({"x":1})",
        R"({"code":0})"s + '\0', "\0"s, "1\0"s + "2", "[\"a\0b\"]"s, "\"\\\0\""s,
        "[\"\xFF\xFF\", \0]"s}) {
    Json v;
    EXPECT_EQ(orvane::testing::ParseInto(text, &v),
              "invalid JSON: unexpected NUL byte at offset " + std::to_string(text.find('\0')));
  }
}

// The count of values is bounded before parsing: keys and literals count,
// what stands inside strings does not.
TEST(JsonReader, RefusesMoreValuesThanTheLimit) {
  // An array of |n| zeros, or an object of |n| / 2 members: n + 1 values.
  auto zeros = [](size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
  };
  auto members = [](size_t n) {
    std::string text = "{";
    for (size_t i = 0; i < n / 2; ++i)
      text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":true";
    return text + "}";
  };
  const std::string too_many = "invalid JSON: more than " + std::to_string(kMaxValues) + " values";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"array at the limit", zeros(kMaxValues - 1), true},
      {"array one over", zeros(kMaxValues), false},
      {"object within the limit", members(kMaxValues - 2), true},
      {"object one over", members(kMaxValues), false},
      {"braces in a string count once", "[\"" + std::string(2 * kMaxValues, '{') + "\"]", true},
  };
  for (const Case& c : cases) {
    const auto parsed = Parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
    if (!c.accepted && !parsed) {
      EXPECT_EQ(parsed.error().text, too_many) << c.name;
    }
  }
}

// The parser quotes what it read last, which may be a whole long string:
// the error is cut.
TEST(JsonReader, ErrorsAreCutToTheirLimit) {
  const std::string text = "[\"" + std::string(size_t{1} << 20, '<') + "\x01\"]";
  const auto parsed = Parse(text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_LE(parsed.error().text.size(), kMaxErrorBytes);
  EXPECT_EQ(parsed.error().text.rfind("invalid JSON: parse error at line 1", 0), 0u)
      << parsed.error().text;
  EXPECT_EQ(parsed.error().text.substr(parsed.error().text.size() - 3), "...");
}

}  // namespace
}  // namespace orvane::json
