// Requests made one after another on one thread share that thread's HTTP
// handle: none of them may carry anything of the request before it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/stub_openapi.h"
#include "utils/common/request.h"

namespace orvane::common {
namespace {

using orvane::testing::RecordedRequest;
using orvane::testing::StubOpenApi;

TEST(HttpHandleReuse, NothingOfARequestCarriesOverToTheNext) {
  StubOpenApi stub(0);
  const std::string reply = R"({"code":0,"msg":"ok"})";
  stub.Reply("/r", {reply});
  const std::string url = stub.base_url() + "r";

  struct Case {
    const char* method;
    std::string body;
    Headers headers;
    bool after_failure = false;  // a refused exchange comes just before it
  };
  // Each request follows one that set something it must not inherit: a body,
  // a content type, a token header, no body (HEAD), a failed exchange.
  const std::vector<Case> cases = {
      {"POST", R"({"a":1})", {{"Content-Type", "application/json"}, {"access_token", "t1"}}},
      {"DELETE", "", {}},
      {"PUT", "{}", {{"access_token", "t2"}}},
      {"HEAD", "", {{"access_token", "t3"}}},
      {"POST", "[1]", {}},
      {"DELETE", "", {}, true},
      {"GET", "", {}},
      // The stub then closes the connection: its shutdown need not wait for it.
      {"OPTIONS", "", {{"Connection", "close"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    stub.ClearRequests();
    if (c.after_failure) {
      // Port 1 on loopback refuses.
      ASSERT_TRUE(Request("http://127.0.0.1:1/x", "PUT", "{}", {}).err.has_value());
    }
    const HttpResult result = Request(url, c.method, c.body, c.headers);
    EXPECT_EQ(result.err, std::nullopt) << *result.err;
    EXPECT_EQ(result.body, std::string(c.method) == "HEAD" ? "" : reply);
    const std::vector<RecordedRequest> seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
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
}  // namespace orvane::common
