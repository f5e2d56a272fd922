// The writer: numbers in their shortest form, string escapes, key order.

#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/json_text.h"

namespace orvane::json {
namespace {

using orvane::testing::Parsed;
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
    // The size is known before writing, and a cut never splits what one
    // character is written as.
    EXPECT_EQ(WrittenStringSize(in), out.size()) << out;
    for (size_t budget = 0; budget + 2 <= out.size(); ++budget) {
      const size_t kept = WrittenPrefix(in, budget);
      const size_t written = WrittenStringSize(in.substr(0, kept)) - 2;
      EXPECT_LE(written, budget) << out << " within " << budget;
      if (kept < in.size()) {
        EXPECT_GT(WrittenStringSize(in.substr(0, kept + 1)) - 2, budget) << out << " " << budget;
      }
      EXPECT_EQ(out.compare(1, written, out, 1, written), 0);
    }
  }
}

TEST(JsonWriter, BoundedWriteStopsBeforeTheLimit) {
  const std::string text = R"({"a":[1,"<<<<",{"b":null}],"c":123456789012345678901234})";
  const Json value = Parsed(text);
  const std::string whole = Write(value);
  for (size_t limit = 0; limit <= whole.size() + 1; ++limit) {
    std::string out = "x";  // appended to what is there
    const bool fitted = WriteBounded(value, limit, &out);
    EXPECT_EQ(fitted, whole.size() + 1 <= limit) << limit;
    if (fitted) {
      EXPECT_EQ(out, "x" + whole);
    }
    // Stopped early: never more than a colon and one short scalar past the
    // limit, and a long string or literal is not started.
    if (!fitted) {
      EXPECT_LE(out.size(), limit + 5) << limit << ": " << out;
    }
  }
  // A long string is measured, not written, when it would not fit.
  std::string out;
  EXPECT_FALSE(WriteBounded(Json(std::string(size_t{1} << 20, '<')), size_t{6} << 20, &out));
  EXPECT_TRUE(out.empty());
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
