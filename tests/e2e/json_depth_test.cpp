// Nesting depth through the built server: an input line or an Open API reply
// nested deeper than the reader's limit is refused as unparsable, never
// recursed into, and serving goes on.

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

constexpr char kTooDeep[] = "invalid JSON: nesting deeper than 1000 levels";

// |levels| nested arrays (or objects, each under the key "a") around 1.
std::string Nested(size_t levels, bool objects) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += objects ? R"({"a":)" : "[";
  text += "1";
  text.append(levels, objects ? '}' : ']');
  return text;
}

TEST(JsonDepthE2E, InputLinesNestedTooDeepAreParseErrors) {
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  for (const bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    // The message object is the first level, so its id may nest 999 more.
    for (const size_t id_levels : {size_t{999}, size_t{1000}, size_t{25000}}) {
      SCOPED_TRACE(id_levels);
      const std::string id = Nested(id_levels, objects);
      const std::string answer =
          server.Call(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
      EXPECT_EQ(answer, id_levels + 1 <= json::kMaxDepth
                            ? R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"
                            : std::string(kParseError));
    }
  }
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

TEST(JsonDepthE2E, RepliesNestedTooDeepDoNotParse) {
  StubOpenApi stub;
  stub.ReplyToken("tok");
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  int id = 0;
  // The envelope and "data" are two levels; "extra" may nest 998 more.
  for (const size_t extra_levels : {size_t{998}, size_t{999}, size_t{25000}}) {
    SCOPED_TRACE(extra_levels);
    const std::string reply =
        R"({"code":0,"msg":"ok","data":{"name":"n","extra":)" + Nested(extra_levels, false) + "}}";
    stub.Reply(PathOf("get_user_info"), StubReply{reply});
    ++id;
    const std::string answer = server.Call(CallLine(id, "get_user_info", nullptr));
    if (extra_levels + 2 <= json::kMaxDepth) {
      EXPECT_EQ(answer, TextResult(id, reply));
    } else {
      EXPECT_EQ(answer, ErrorAnswer(id, kTooDeep));
    }
  }
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  // Line 2 for each refused reply: the reader's error, then the body.
  const std::string err = server.Stderr();
  const std::string line2 =
      std::string(" Orvane接口-解析接口返回失败 error=\"") + kTooDeep + "\" response=\"{";
  const size_t first = err.find(line2);
  ASSERT_NE(first, std::string::npos) << err.substr(0, 2000);
  EXPECT_NE(err.find(line2, first + 1), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
