// The reply envelope: what parses as one, and the payload check.

#include "openapi/envelope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "json/shape.h"
#include "support/json_text.h"

namespace orvane::openapi {
namespace {

using orvane::testing::Parsed;

// Members that are absent or null leave the defaults, code 0 and an empty message, and a body of
// null reads like an empty object. Keys match in any letter case.
TEST(ParseEnvelope, AcceptsObjectsAndNull) {
  const struct {
    const char* body;
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int, so
    // negating it would give a wider type.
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
    ASSERT_TRUE(parsed) << c.body << ": " << parsed.error().text;
    const BaseResp& env = *parsed;
    EXPECT_EQ(env.Code, c.code) << c.body;
    EXPECT_EQ(env.Message, c.msg) << c.body;
    // A missing "data" and a null one are told apart: the first leaves Data without a value, the
    // second gives it a JSON null. The assertion also guards the dereference below.
    ASSERT_EQ(env.Data.has_value(), c.data != nullptr) << c.body;
    if (c.data != nullptr) {
      EXPECT_EQ(*env.Data, Parsed(c.data)) << c.body;
    }
  }
}

// The code must be written as a plain integer within 32 bits, so 1e2 is refused although it equals
// 100. The two adjacent literals join into {"code":0}{}, a second document after the first.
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
    EXPECT_TRUE(!parsed && !parsed.error().text.empty()) << body;
  }
  // The whole body counts: a NUL byte does not end it.
  const Expected<BaseResp> cut =
      ParseEnvelope(std::string(R"({"code":0,"msg":"ok"})") + '\0' + R"({"code":5,"msg":"after"})");
  ASSERT_FALSE(cut);
  // The first object is 21 bytes long and fills offsets 0 to 20, so the NUL sits at 21.
  EXPECT_EQ(cut.error().text, "invalid JSON: unexpected NUL byte at offset 21");
}

// A null target skips the check, so data of whatever type passes. With a target, missing data,
// null data and null list items all fit, while a lone object does not pass for a list of one.
TEST(BaseRespParseData, ChecksThePayloadAgainstTheTarget) {
  static const json::Shape kItem = json::Record(
      "Item", {{"Id", "id", &json::kInt32Shape}, {"Name", "name", &json::kStringShape}});
  static const json::Shape kItems = json::ListOf(kItem);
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
    // Every body here is a valid envelope, even with an id of 1e400: only the payload check may
    // refuse it, when the id is read as a 32-bit integer.
    ASSERT_TRUE(env) << c.body;
    const Expected<void> fits = env->ParseData(c.target);
    EXPECT_EQ(static_cast<bool>(fits), c.ok) << c.body << (fits ? "" : " -> " + fits.error().text);
  }
}

}  // namespace
}  // namespace orvane::openapi
