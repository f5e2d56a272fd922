// The handlers built from the tool rows, in-process against the fake exchange:
// each forwarding row sends its own endpoint with the token, the token
// row returns the token reply, and failures take their two forms; each case
// over the synchronous handler and over the asynchronous one alike.

#include "catalogue/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/async_exchange.h"
#include "http/exchange.h"
#include "openapi/access_token.h"
#include "openapi/client.h"
#include "platform/platform.h"
#include "support/endpoints.h"
#include "support/fake_exchange.h"
#include "support/temp_files.h"
#include "support/token_reply.h"

namespace orvane::catalogue {
namespace {

using testing::kForwardingEndpoints;
using testing::kTokenPath;

// The fake exchange as an asynchronous one: each request sent on a thread
// of its own, its outcome handed over there.
class ThreadedExchange final : public http::AsyncExchange {
 public:
  explicit ThreadedExchange(http::Exchange& exchange) : exchange_(exchange) {}
  ~ThreadedExchange() override {
    const std::lock_guard<std::mutex> lock(mu_);
    for (std::thread& t : threads_) t.join();
  }
  // Called from any thread: the refresh thread's callbacks start some.
  void Start(http::Request request, http::ExchangeDone done) override {
    const std::lock_guard<std::mutex> lock(mu_);
    threads_.emplace_back([this, request = std::move(request), done = std::move(done)] {
      done(exchange_.Send(request));
    });
  }

 private:
  http::Exchange& exchange_;
  std::mutex mu_;
  std::vector<std::thread> threads_;  // under mu_
};

// The parameter: whether the asynchronous handler is called.
class RegistryTest : public ::testing::TestWithParam<bool> {
 protected:
  RegistryTest()
      : client_("http://127.0.0.1:8012/", exchange_),
        tokens_({"test-app", "test-secret", dir_.path()}, client_) {
    token_reply_ = testing::TokenReply("tok-registry", platform::UnixSeconds() + 7200);
    exchange_.Reply(kTokenPath, token_reply_);
  }

  Expected<mcp::CallToolResult> Call(const char* tool, std::optional<Json> args = {}) {
    const ToolRow* row = FindTool(tool);
    if (row == nullptr) return Fail(std::string("no tool ") + tool);
    mcp::CallToolRequest request{tool, std::move(args)};
    if (!GetParam()) return HandlerFor(*row, client_, tokens_)(request);
    std::promise<Expected<mcp::CallToolResult>> outcome;
    int calls = 0;
    AsyncHandlerFor(*row, client_, tokens_, async_)(std::move(request),
                                                    [&](Expected<mcp::CallToolResult> r) {
                                                      ++calls;
                                                      outcome.set_value(std::move(r));
                                                    });
    std::future<Expected<mcp::CallToolResult>> done = outcome.get_future();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return Fail("no outcome within 10 s");
    }
    EXPECT_EQ(calls, 1);
    return done.get();
  }

  testing::TempDir dir_;
  testing::FakeExchange exchange_;
  ThreadedExchange async_{exchange_};
  openapi::Client client_;
  openapi::TokenSource tokens_;
  std::string token_reply_;
};

TEST_P(RegistryTest, EveryForwardingRowSendsItsEndpointWithTheToken) {
  size_t forwarding_rows = 0;
  for (const ToolRow* row : AllTools()) forwarding_rows += row->kind == ToolKind::kForward;
  EXPECT_EQ(forwarding_rows, std::size(kForwardingEndpoints));

  for (const auto& endpoint : kForwardingEndpoints) {
    SCOPED_TRACE(endpoint.tool);
    const std::string reply = std::string(R"({"code":0,"msg":")") + endpoint.tool + R"("})";
    exchange_.Reply(endpoint.path, reply);
    exchange_.ClearRequests();
    const Expected<mcp::CallToolResult> result = Call(endpoint.tool, Json{{"k", "v"}});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_FALSE(result->is_error);
    EXPECT_EQ(result->text, reply);
    const auto seen = exchange_.requests_to(endpoint.path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(http::MethodName(seen[0].method), endpoint.method);
    EXPECT_EQ(seen[0].headers.at("access_token"), "tok-registry");
  }
}

TEST_P(RegistryTest, TheTokenRowReturnsTheTokenReply) {
  const Expected<mcp::CallToolResult> result = Call("get_access_token");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_FALSE(result->is_error);
  EXPECT_EQ(result->text, token_reply_);
}

TEST_P(RegistryTest, ATokenFailureIsAFailedResultAndAnOpenApiErrorIsTheCallsError) {
  exchange_.Reply(testing::PathOf("video"), std::string(R"({"code":10001,"msg":"余额不足"})"));
  const Expected<mcp::CallToolResult> refused = Call("video", Json{{"id", "v1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "余额不足");

  testing::TempDir other;
  openapi::TokenSource no_token({"test-app", "test-secret", other.path()}, client_);
  exchange_.Reply(kTokenPath, std::string(R"({"code":40001,"msg":"app_id 无效"})"));
  exchange_.ClearRequests();
  const Expected<mcp::CallToolResult> failed =
      HandlerFor(*FindTool("video"), client_, no_token)(mcp::CallToolRequest{"video", {}});
  ASSERT_TRUE(failed) << failed.error().text;
  EXPECT_TRUE(failed->is_error);
  EXPECT_EQ(failed->text, "app_id 无效");
  EXPECT_TRUE(exchange_.requests_to(testing::PathOf("video")).empty());
}

INSTANTIATE_TEST_SUITE_P(BothRoads, RegistryTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Async" : "Sync";
                         });

}  // namespace
}  // namespace orvane::catalogue
