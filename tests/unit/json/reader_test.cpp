// The reader: one JSON value per text, invalid UTF-8 and lone surrogates
// repaired, number literals kept, NUL bytes refused, errors without the
// library's tag.

#include "json/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "json/utf8.h"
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

// Errors give the position and what was read last as the parser read the
// text: invalid UTF-8 as U+FFFD, lone surrogates as \uFFFD, a number kept as
// its text as "0." and zeros (it stood as such a number for the parser).
TEST(JsonReader, ErrorsNameTheFaultWithoutTheLibraryTag) {
  const std::string prefix = "invalid JSON: parse error at line ";
  const std::pair<std::string, std::string> cases[] = {
      {"[1,]",
       "1, column 4: syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
       "literal"},
      {"{} x",
       "1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; "
       "expected end of input"},
      {"\xEF\xBB\xBF[1,]",
       "1, column 7: syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
       "literal"},
      {"\xFF[1]",
       "1, column 2: syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if "
       "given; last read: '\xEF\xBF'"},
      {"[\"\xFF\x01\"]",
       "1, column 6: syntax error while parsing value - invalid string: control character U+0001 "
       "(SOH) must be escaped to \\u0001; last read: '\"\xEF\xBF\xBD<U+0001>'"},
      {"{\"a\xFF\":\n\xFF}",
       "2, column 1: syntax error while parsing value - invalid literal; last read: "
       "'\"a\xEF\xBF\xBD\":<U+000A>\xEF'"},
      {"[\"\\udc00\x01\"]",
       "1, column 9: syntax error while parsing value - invalid string: control character U+0001 "
       "(SOH) must be escaped to \\u0001; last read: '\"\\uFFFD<U+0001>'"},
      {"[\"\\ud800\\u12\"]",
       "1, column 13: syntax error while parsing value - invalid string: '\\u' must be followed "
       "by 4 hex digits; last read: '\"\\uFFFD\\u12\"'"},
      {"\"\\ud83d\\ude00\x02\"",
       "1, column 14: syntax error while parsing value - invalid string: control character "
       "U+0002 (STX) must be escaped to \\u0002; last read: '\"\\ud83d\\ude00<U+0002>'"},
      {"[1e400 x]",
       "1, column 8: syntax error while parsing array - invalid literal; last read: '0.000 x'; "
       "expected ']'"},
      {"[123456789012345678901234567890,tru]",
       "1, column 36: syntax error while parsing value - invalid literal; last read: "
       "'0.0000000000000000000000000000,tru]'"},
      {"fals-2e308",
       "1, column 5: syntax error while parsing value - invalid literal; last read: 'fals0'"},
      {"[-0 x]",
       "1, column 5: syntax error while parsing array - invalid literal; last read: '-0 x'; "
       "expected ']'"},
  };
  for (const auto& [text, error] : cases) {
    Json v;
    EXPECT_EQ(orvane::testing::ParseInto(text, &v), prefix + error) << text;
  }
  // A number beyond the double range that is not one whole literal (the text
  // fails after it) fails where it is read.
  Json v;
  EXPECT_EQ(orvane::testing::ParseInto("[1e400-]", &v),
            "invalid JSON: number overflow parsing '1e400'");
}

// On the texts that it reads alike (valid UTF-8, no surrogate escapes, no
// number kept as text), the reader gives the JSON library's own values and
// error texts, to the byte: many texts made of pieces of JSON, cut short,
// spliced and mixed with stray bytes, some with strings longer than an error
// shows.
TEST(JsonReader, ReadsAsTheJsonLibraryDoes) {
  const std::vector<std::string> values = {"0",
                                           "1",
                                           "-1",
                                           "12",
                                           "1.5",
                                           "-0.5",
                                           "2e-3",
                                           "1E-5",
                                           "18446744073709551615",
                                           "-9223372036854775808",
                                           "true",
                                           "false",
                                           "null",
                                           R"("")",
                                           R"("a")",
                                           R"("\u00e9\n\t\"\\\/")",
                                           "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                                           R"("<&>")",
                                           "[]",
                                           "{}"};
  const std::vector<std::string> stray = {
      "",     " ",     "\n",      "\r\n", "\t",   ",",   ":",       "[",    "]",
      "{",    "}",     "\"",      "\\",   "x",    "tru", "nul",     "fals", "\xEF\xBB\xBF",
      "\x01", "\x1F",  "-",       ".",    "e",    "+",   "1.",      "1e",   "1e+",
      "-a",   "\\u12", "\\uZZZZ", "\\x",  "\x7F", "/",   "\xC3\xA9"};
  std::string long_string(1102, 'a');  // longer than an error shows
  long_string.front() = long_string.back() = '"';
  std::mt19937 random(20240601);
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  auto chance = [&random](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };
  std::function<std::string(int)> value = [&](int depth) {
    if (depth > 3 || chance(0.4)) {
      return chance(0.03) ? long_string : pick(values);
    }
    const bool array = chance(0.5);
    std::string text = array ? "[" : "{";
    for (int n = std::uniform_int_distribution<>(0, 4)(random), i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      if (!array)
        text += pick({R"("a")", R"("b")", R"("a")", R"("k\u0041")"}) + pick({":", " : ", ":\n"});
      text += value(depth + 1);
    }
    return text + (array ? "]" : "}");
  };
  const std::string tag_end = "] ";
  constexpr size_t kRoom = kMaxErrorBytes - (sizeof "invalid JSON: " - 1);
  int failures = 0, compared = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = value(0);
    if (chance(0.3)) text = pick({"", " ", "\n ", "\xEF\xBB\xBF"}) + text + pick({"", " ", "\n"});
    for (int edits = chance(0.6) ? std::uniform_int_distribution<>(1, 3)(random) : 0; edits > 0;
         --edits) {
      const size_t at = std::uniform_int_distribution<size_t>(0, text.size())(random);
      const double how = std::uniform_real_distribution<>(0, 1)(random);
      if (how < 0.4) {
        text.insert(at, pick(stray));
      } else if (how < 0.7) {
        text.erase(at, std::uniform_int_distribution<size_t>(1, 3)(random));
      } else {
        text.resize(at);
      }
    }
    // Texts that the two read apart are left out: invalid UTF-8, surrogate
    // escapes, integers beyond 64 bits, numbers beyond the double range.
    static const std::regex kApart(R"(\\u[dD][89a-fA-F]|[0-9]{20}|[eE][+-]?[0-9]{3})");
    if (!utf8::IsValid(text) || std::regex_search(text, kApart)) continue;
    // What the library gives: a value, or its error without its tag, cut as
    // the reader cuts its errors.
    std::optional<std::string> expected;
    Json theirs;
    try {
      theirs = Json::parse(text);
    } catch (const Json::parse_error& e) {
      std::string what = e.what();
      what.erase(0, what.find(tag_end) + tag_end.size());
      if (what.size() > kRoom) what = what.substr(0, utf8::BoundaryBefore(what, kRoom - 3)) + "...";
      expected = "invalid JSON: " + what;
    } catch (const Json::out_of_range&) {
      continue;  // a number beyond the double range
    }
    ++compared;
    Json ours;
    const std::optional<std::string> error = orvane::testing::ParseInto(text, &ours);
    // A "-0" spliced out of other numbers is kept as its text, which the
    // library reads as 0.
    const bool same =
        expected ? error == expected
                 : !error && (text.find("-0") != std::string::npos || Write(ours) == Write(theirs));
    if (!same && ++failures <= 5) {
      ADD_FAILURE() << "text: " << text << "\nlibrary: " << expected.value_or(Write(theirs))
                    << "\nreader:  " << error.value_or(Write(ours));
    }
  }
  EXPECT_GT(compared, 15000);
  EXPECT_EQ(failures, 0);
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
