// Query strings: the text of each kind of value, key order, what is left
// out, percent-encoding.

#include "openapi/query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "support/json_text.h"

namespace orvane::openapi {
namespace {

using orvane::testing::Parsed;

TEST(StrVal, RendersEachKindOfValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"null", ""},
      {R"("plain text")", "plain text"},
      {R"("")", ""},
      {"true", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-17", "-17"},
      // Integers keep every digit, also beyond what a double holds.
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      // Other numbers: shortest round-trip form, never an exponent.
      {"1.0", "1"},
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"1e21", "1000000000000000000000"},
      {"1e-7", "0.0000001"},
      {"-2.5e-3", "-0.0025"},
      {"123456789.125", "123456789.125"},
      // Whole doubles of 2^53 and more: the shortest digits, not the binary ones.
      {"1e23", "100000000000000000000000"},
      {"1.23456789e20", "123456789000000000000"},
      {"1.8446744073709552e19", "18446744073709552000"},
      {"1e308", "1" + std::string(308, '0')},
      // Integer literals of any length, and -0, as they came.
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"-0", "-0"},
      {"[1000000000000000000000,-0,1e21]", "[1000000000000000000000,-0,1e+21]"},
      // A lone surrogate escape reads as U+FFFD.
      {R"("a\ud800b")",
       "a\xEF\xBF\xBD"
       "b"},
      // Arrays and objects: compact JSON, keys sorted, the writer's escapes.
      {R"([1, "a", null, 2.50])", R"([1,"a",null,2.5])"},
      {R"({"b": "<b>&", "a": {"z": 1, "y": []}})",
       R"({"a":{"y":[],"z":1},"b":"\u003cb\u003e\u0026"})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(openapi::StrVal(Parsed(in)), out) << in;
}

TEST(QueryString, OrdersLeavesOutAndEncodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", ""},
      {R"({"size": 10, "page": 1})", "page=1&size=10"},
      // Byte order: upper case before lower case.
      {R"({"b": 1, "B": 2, "a": 3, "_": 4})", "B=2&_=4&a=3&b=1"},
      // Empty strings are left out, null is not.
      {R"({"name": ""})", ""},
      {R"({"name": "", "page": 2})", "page=2"},
      {R"({"name": null})", "name="},
      {R"({"flag": false, "n": 0})", "flag=false&n=0"},
      // Everything but letters, digits and -._~ is percent-encoded, in keys too.
      {R"({"q": "a&b=c#d e+f/g?h%"})", "q=a%26b%3Dc%23d%20e%2Bf%2Fg%3Fh%25"},
      {R"({"q": "-._~AZaz09"})", "q=-._~AZaz09"},
      {R"({"名 字": "中文"})", "%E5%90%8D%20%E5%AD%97=%E4%B8%AD%E6%96%87"},
      {R"({"id": 9007199254740993, "x": 1e21, "y": 0.5})",
       "id=9007199254740993&x=1000000000000000000000&y=0.5"},
      {R"({"ids": [1, "a"], "o": {"k": "<"}})",
       "ids=%5B1%2C%22a%22%5D&o=%7B%22k%22%3A%22%5Cu003c%22%7D"},
      {R"({"id": 1e23})", "id=100000000000000000000000"},
      {R"({"id": 123456789012345678901234567890})", "id=123456789012345678901234567890"},
      {R"({"id": [1000000000000000000000], "n": -0})", "id=%5B1000000000000000000000%5D&n=-0"},
      {R"({"s": "\udbff!"})", "s=%EF%BF%BD%21"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QueryString(Parsed(in)), out) << in;
  EXPECT_EQ(QueryString(std::nullopt), "");
}

// Under a limit the query stops growing as soon as it would pass it, however
// long the text of one value would be.
TEST(QueryString, StopsAtTheLimit) {
  const Json params = Parsed(R"({"a":1e308,"b":"<&>","c":[1,{"d":"e"}]})");
  const std::string whole = QueryString(params);
  for (size_t limit = 0; limit <= whole.size() + 2; ++limit) {
    std::string out = "?";
    const bool fitted = AppendQuery(params, limit, &out);
    EXPECT_EQ(fitted, whole.size() + 1 <= limit) << limit;
    if (fitted) {
      EXPECT_EQ(out, "?" + whole);
    }
    if (!fitted) {
      EXPECT_LE(out.size(), 4 * limit + 1) << limit;
    }
  }
  std::string out;
  EXPECT_FALSE(AppendQuery(Parsed(R"({"k":")" + std::string(size_t{1} << 20, '<') + R"("})"),
                           size_t{64} << 10, &out));
  EXPECT_LE(out.size(), size_t{64} << 10);
}

}  // namespace
}  // namespace orvane::openapi
