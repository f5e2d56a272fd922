// Requests made one after another on one thread share that thread's HTTP
// handle: none of them may carry anything of the request before it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/exchange.h"
#include "support/stub_openapi.h"

namespace orvane::http {
namespace {

using orvane::testing::RecordedRequest;
using orvane::testing::StubOpenApi;

TEST(HttpHandleReuse, NothingOfARequestCarriesOverToTheNext) {
  StubOpenApi stub(0);
  const std::string reply = R"({"code":0,"msg":"ok"})";
  stub.Reply("/r", {reply});
  const std::string url = stub.base_url() + "r";

  struct Case {
    Method method;
    std::string body;
    Headers headers;
    bool after_failure = false;  // a refused exchange comes just before it
  };
  // Each request follows one that set something it must not inherit: a body,
  // a content type, a token header, a failed exchange.
  const std::vector<Case> cases = {
      {Method::kPost, R"({"a":1})", {{"Content-Type", "application/json"}, {"access_token", "t1"}}},
      {Method::kGet, "", {}},
      {Method::kPost, "{}", {{"access_token", "t2"}}},
      {Method::kGet, "", {{"access_token", "t3"}}},
      {Method::kPost, "[1]", {}},
      {Method::kGet, "", {}, true},
      // The stub then closes the connection: its shutdown need not wait for it.
      {Method::kGet, "", {{"Connection", "close"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(MethodName(c.method)) + " " + c.body);
    stub.ClearRequests();
    if (c.after_failure) {
      // Port 1 on loopback refuses.
      Request refused;
      refused.method = Method::kPost;
      refused.url = "http://127.0.0.1:1/x";
      ASSERT_FALSE(SystemExchange().Send(refused));
    }
    const Expected<std::string> result = SystemExchange().Send(
        Request{c.method, url, c.body, c.headers, kTimeLimit, Redirects::kSameOrigin});
    EXPECT_EQ(result.value_or("<" + (result ? "" : result.error()) + ">"), reply);
    const std::vector<RecordedRequest> seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, MethodName(c.method));
    EXPECT_EQ(seen[0].body, c.body);
    const auto header = [&](const std::string& name) -> std::optional<std::string> {
      const auto it = seen[0].headers.find(name);
      if (it == seen[0].headers.end()) return std::nullopt;
      return it->second;
    };
    const auto given = [&](const std::string& name) -> std::optional<std::string> {
      const auto it = c.headers.find(name);
      if (it == c.headers.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(header("access_token"), given("access_token"));
    EXPECT_EQ(header("content-type"), given("Content-Type"));
  }
}

}  // namespace
}  // namespace orvane::http
