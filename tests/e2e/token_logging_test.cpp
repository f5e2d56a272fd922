// Token replies that fail to parse or to fit the token record through the
// built server: the call fails, the failure is logged, and neither the token
// nor the application secret ever reaches standard error or the answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/http_expect.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

TEST(TokenLoggingE2E, FailedTokenRepliesAreLoggedWithoutTheirText) {
  const std::string app_secret = LocalEnv("").at("APP_SECRET");
  const std::string url = "url=\"" + std::string(kBase) + kTokenPath + "\" ";
  const struct {
    const char* name;
    const char* reply;     // nullptr: nothing listens, the exchange fails
    const char* secret;    // the part of the reply that must stay out of the log
    std::string log_line;  // the log line's message and fields after the time
  } cases[] = {
      {"truncated after the token",
       R"({"code":0,"data":{"access_token":"SECRET-TOKEN-123","expire_in":)", "SECRET-TOKEN-123",
       " Orvane接口-解析接口返回失败 error=\"the token reply is not a JSON envelope\"\n"},
      {"truncated inside the token", R"({"code":0,"data":{"access_token":"SECRET-TOKEN-456)",
       "SECRET-TOKEN-456",
       " Orvane接口-解析接口返回失败 error=\"the token reply is not a JSON envelope\"\n"},
      // The reader's error would quote the string it stopped in.
      {"a raw control byte inside the token",
       "{\"code\":0,\"msg\":\"\",\"data\":{\"access_token\":\"SECRET-TOKEN-321\x01x\",\"expire_"
       "in\":1}}",
       "SECRET-TOKEN-321",
       " Orvane接口-解析接口返回失败 error=\"the token reply is not a JSON envelope\"\n"},
      {"a token that is a number",
       R"({"code":0,"data":{"access_token":987654321987,"expire_in":4102444800}})", "987654321987",
       " Orvane接口-解析接口返回失败 " + url +
           "error=\"the token reply's data is not a token record\"\n"},
      {"an expiry that is not an integer",
       R"({"code":0,"data":{"access_token":"SECRET-TOKEN-789","expire_in":"soon"}})",
       "SECRET-TOKEN-789",
       " Orvane接口-解析接口返回失败 " + url +
           "error=\"the token reply's data is not a token record\"\n"},
      // The Open API's own message stays in line 3; the reply does not.
      {"refused by the Open API", R"({"code":40001,"msg":"bad app","data":"SECRET-TOKEN-000"})",
       "SECRET-TOKEN-000", " Orvane接口-接口返回错误 " + url + "error=\"bad app\"\n"},
      {"nothing listening", nullptr, "secret_key", " Orvane接口-请求接口失败 " + url + "error=\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StubOpenApi> stub;
    if (c.reply != nullptr) {
      stub.emplace();
      stub->Reply(kTokenPath, StubReply{c.reply});
    }
    TempDir dir;
    ServerProcess server(LocalEnv(dir.path()));
    const std::string answer = server.Call(CallLine(1, "get_user_info", nullptr));
    EXPECT_TRUE(Contains(answer, R"("isError":true)")) << answer;
    EXPECT_FALSE(Contains(answer, c.secret)) << answer;
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);
    if (stub) {
      ASSERT_EQ(stub->requests_to(kTokenPath).size(), 1u);
      // The secret travels in the token request's body, and only there.
      EXPECT_TRUE(Contains(stub->requests_to(kTokenPath)[0].body, app_secret));
    }
    const std::string err = server.Stderr();
    EXPECT_TRUE(Contains(err, c.log_line)) << err;
    EXPECT_FALSE(Contains(err, c.secret)) << err;
    EXPECT_FALSE(Contains(err, app_secret)) << err;
  }
}

}  // namespace
}  // namespace orvane::testing
