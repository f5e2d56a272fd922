// Query strings, value rendering, URL joining, header names and the reply
// envelope of the Open API client.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/exchange.h"
#include "http/url.h"
#include "json/reader.h"
#include "json/shape.h"
#include "openapi/client.h"
#include "openapi/envelope.h"
#include "openapi/query.h"
#include "support/json_text.h"

namespace orvane::openapi {
namespace {

// Turns the text of a table row into a value. ParseInto gives nullopt on success, so a row with
// broken JSON fails here with its text; the test then goes on with whatever v holds, since a
// function that returns a value cannot use ASSERT.
Json Parsed(std::string_view text) {
  Json v;
  EXPECT_EQ(orvane::testing::ParseInto(text, &v), std::nullopt) << text;
  return v;
}

// Covers every JSON kind, with most rows on numbers, where a detour through double would lose
// digits: 9007199254740993 is 2^53 + 1, which a double cannot hold and would turn into
// 9007199254740992.
TEST(StrVal, RendersEachKindOfValue) {
  // A number renders differently alone and nested. Alone, 1e21 is written out in full as 1 and 21
  // zeros; within an array it follows the JSON writer and becomes 1e+21. An integer literal keeps
  // its digits in both places.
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

// The expected strings show the steps in order: sort the keys by byte, leave out empty strings,
// render each value as StrVal does, then percent-encode key and value.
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
  // No parameters at all give the same empty string as an empty object.
  EXPECT_EQ(QueryString(std::nullopt), "");
}

// The path is appended to the base's path, not resolved against the host: /api stays in front even
// when the endpoint path begins with a slash. Doubled slashes and dot segments are cleaned after
// the joining, so "/../../open" below /api climbs to the root, stops there and gives /open.
TEST(JoinUrl, JoinsAndCleansThePath) {
  const struct {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:8012/", "/open/v1/user_info", "http://127.0.0.1:8012/open/v1/user_info"},
      {"http://127.0.0.1:8012", "/open/v1/user_info", "http://127.0.0.1:8012/open/v1/user_info"},
      {"https://api.host.example/api", "/open/v1/video",
       "https://api.host.example/api/open/v1/video"},
      {"https://api.host.example/api/", "open/v1/video",
       "https://api.host.example/api/open/v1/video"},
      {"https://h.example/a//b/", "//open//./v1/x/../video", "https://h.example/a/b/open/v1/video"},
      {"https://h.example/api", "/../../open", "https://h.example/open"},
      // A trailing slash of the endpoint path stays; the base's does not.
      {"https://h.example/api/", "/open/v1/", "https://h.example/api/open/v1/"},
      {"https://h.example/api/", "", "https://h.example/api"},
      {"http://h.example:9000/x", "/y", "http://h.example:9000/x/y"},
  };
  for (const auto& c : cases) {
    const Expected<std::string> url = http::JoinUrl(c.base, c.path);
    // On failure the left side becomes the error in angle brackets, which equals no expected URL
    // and shows up in the test's output. The inner condition is needed because the argument of
    // value_or is evaluated on success too.
    EXPECT_EQ(url.value_or("<" + (url ? "" : url.error()) + ">"), c.url)
        << c.base << " + " << c.path;
  }
  // An empty base, one without a scheme, a port above 65535 and an IPv6 bracket that is never
  // closed.
  for (const char* bad : {"", "not a url", "http://h.example:99999/", "http://[::1/"}) {
    const Expected<std::string> url = http::JoinUrl(bad, "/open/v1/x");
    ASSERT_FALSE(url) << bad;
    // The message has to quote the base it refused. For the empty base find gives 0, so that row
    // checks only that the join failed.
    EXPECT_NE(url.error().find(bad), std::string::npos) << url.error();
  }
}

// Only a hyphen starts a new word, so access_token becomes Access_token with a small t. Letters
// inside a word are lowered, as CONTENT-TYPE shows, and a leading digit stays as it is.
TEST(CanonicalHeaderKey, UpperCasesWordStartsOfValidNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"access_token", "Access_token"},
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-a-b", "X-A-B"},
      {"1st-name", "1st-Name"},
      {"-lead", "-Lead"},
      // Names holding a character not allowed in a header name stay as given.
      {"bad name", "bad name"},
      {"colon:name", "colon:name"},
      {"ümlaut-x", "ümlaut-x"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(http::CanonicalHeaderKey(in), out) << in;
}

// The three known keys match in any letter case, other keys are ignored, and an absent or null
// code or msg reads as 0 or "". A bare null is accepted like an empty object.
TEST(ParseEnvelope, AcceptsObjectsAndNull) {
  const struct {
    const char* body;
    // The lowest int32 is written as -2147483647 - 1 in the table because 2147483648 does not fit
    // an int, so the plain literal would have a wider type.
    int32_t code;
    const char* msg;
    const char* data;  // null: no "data" key
  } cases[] = {
      {R"({"code":0,"msg":"success","data":{"a":1}})", 0, "success", R"({"a":1})"},
      {R"({"Code":7,"MSG":"refused","Data":[1]})", 7, "refused", "[1]"},
      {R"({"code":0,"msg":"success"})", 0, "success", nullptr},
      {R"({"code":0,"data":null})", 0, "", "null"},
      {R"({"code":null,"msg":null})", 0, "", nullptr},
      {R"({"trace_id":"t-1","code":-2147483648,"extra":{"x":[true]}})", -2147483647 - 1, "",
       nullptr},
      {"{}", 0, "", nullptr},
      {"null", 0, "", nullptr},
      {" \n{\"code\":5,\"msg\":\"\"}\n", 5, "", nullptr},
      // A number beyond the double range where nothing reads it, -0 as a code
      // and a lone surrogate escape.
      {R"({"code":0,"extra":1e400,"data":[-2e308]})", 0, "", "[-2e308]"},
      {R"({"code":-0,"msg":"\ud800"})", 0, "\xEF\xBF\xBD", nullptr},
  };
  for (const auto& c : cases) {
    const Expected<BaseResp> parsed = ParseEnvelope(c.body);
    ASSERT_TRUE(parsed) << c.body << ": " << parsed.error();
    const BaseResp& env = *parsed;
    EXPECT_EQ(env.Code, c.code) << c.body;
    EXPECT_EQ(env.Message, c.msg) << c.body;
    // An absent data key and "data":null are different results: the first leaves Data empty, the
    // second holds a null value. This check is fatal because Data is dereferenced below.
    ASSERT_EQ(env.Data.has_value(), c.data != nullptr) << c.body;
    if (c.data != nullptr) {
      // Both sides are compared as parsed values, so the row's text need not match the body's
      // spacing.
      EXPECT_EQ(*env.Data, Parsed(c.data)) << c.body;
    }
  }
}

// Covers bodies that are no JSON, JSON of another kind, text after the object, a cut-off object
// and fields of the wrong type. A code has to be an integer literal within int32: 1e2 is refused
// although its value is 100, and so is "0" in quotes.
TEST(ParseEnvelope, RejectsWhatIsNotAnEnvelope) {
  for (const char* body :
       {"", "<html><body>502 Bad Gateway</body></html>", "[1,2]", R"("ok")", "42",
        R"({"code":0} trailing)",
        R"({"code":0})"
        "{}",
        R"({"code":"0"})", R"({"code":1.5})", R"({"code":1e2})", R"({"code":2147483648})",
        R"({"code":-2147483649})", R"({"msg":5})", R"({"code":0,"msg":["x"]})", R"({"code":0)",
        R"({"code":1e400})", R"({"code":18446744073709551616})"}) {
    const Expected<BaseResp> parsed = ParseEnvelope(body);
    // The error is read only if parsing failed, and must then say something.
    EXPECT_TRUE(!parsed && !parsed.error().empty()) << body;
  }
  // The whole body counts: a NUL byte does not end it.
  const Expected<BaseResp> cut =
      ParseEnvelope(std::string(R"({"code":0,"msg":"ok"})") + '\0' + R"({"code":5,"msg":"after"})");
  ASSERT_FALSE(cut);
  // The first object takes up 21 bytes, at offsets 0 to 20, so the NUL byte is at 21. Had parsing
  // stopped there, the body would have passed as a valid envelope with code 0.
  EXPECT_EQ(cut.error(), "invalid JSON: unexpected NUL byte at offset 21");
}

// ParseEnvelope accepts any data; whether it fits is decided only here, against the shape given. A
// missing or null payload fits, a null item fits, and a null target accepts everything.
TEST(BaseRespParseData, ChecksThePayloadAgainstTheTarget) {
  static const json::Shape kItem = json::Record(
      "Item", {{"Id", "id", &json::kInt32Shape}, {"Name", "name", &json::kStringShape}});
  // Built from kItem, so it has to be declared after it.
  static const json::Shape kItems = json::ListOf(kItem);
  // A number is judged only where a field reads it: 1e400 passes under the unknown key "other" and
  // fails as an id. 2147483648 fails as an id because it is one above the highest int32.
  const struct {
    const char* body;
    const json::Shape* target;
    bool ok;
  } cases[] = {
      {R"({"code":0,"data":[{"id":1,"name":"a"},{"ID":2,"extra":true}]})", &kItems, true},
      {R"({"code":0,"data":null})", &kItems, true},
      {R"({"code":0,"data":[null]})", &kItems, true},
      {R"({"code":0})", &kItems, true},
      {R"({"code":0,"data":"anything"})", nullptr, true},
      {R"({"code":0,"data":{"id":1}})", &kItems, false},
      {R"({"code":0,"data":[{"id":"1"}]})", &kItems, false},
      {R"({"code":0,"data":[{"id":2147483648}]})", &kItems, false},
      {R"({"code":0,"data":[{"id":1.5}]})", &kItems, false},
      {R"({"code":0,"data":[{"name":7}]})", &kItems, false},
      // Numbers are converted only where a field reads them.
      {R"({"code":0,"data":[{"id":-0,"other":1e400}]})", &kItems, true},
      {R"({"code":0,"data":[{"id":1e400}]})", &kItems, false},
      {R"({"code":0,"data":[{"id":-9223372036854775809}]})", &kItems, false},
  };
  for (const auto& c : cases) {
    const Expected<BaseResp> env = ParseEnvelope(c.body);
    // Every envelope has to parse, so a refusal in the table can come only from ParseData.
    ASSERT_TRUE(env) << c.body;
    const Expected<void> fits = env->ParseData(c.target);
    EXPECT_EQ(static_cast<bool>(fits), c.ok) << c.body << (fits ? "" : " -> " + fits.error());
  }
}

}  // namespace
}  // namespace orvane::openapi
