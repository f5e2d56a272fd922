// The HTTP exchange: header names and values, nothing carried from one request to the
// next on the thread's handle, no request sent twice, and the caller's time limit.

#include "http/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/exchange_rules.h"
#include "support/endpoints.h"
#include "support/raw_peer.h"
#include "support/stub_openapi.h"

namespace orvane::http {
namespace {

using orvane::testing::RecordedRequest;
using orvane::testing::StubOpenApi;
using orvane::testing::StubReply;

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
      // An empty body after one of 3 bytes: none of them may follow it.
      {Method::kPost, "", {}},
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
    EXPECT_EQ(result.value_or("<" + (result ? "" : result.error().text) + ">"), reply);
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
    if (c.method == Method::kPost) {
      EXPECT_EQ(header("content-length"), std::to_string(c.body.size()));
    }
  }
}

// A request goes out once. When the kept-alive connection it was written on
// closes before any answer, the call fails as one on a fresh connection that
// closes does; no copy of it goes out on another connection. The next request
// is sent, on a fresh connection.
TEST(ExchangeNoResend, AConnectionClosedBeforeTheReplyFailsTheCall) {
  const struct {
    Method method;
    const char* path;
    const char* body;
  } cases[] = {
      {Method::kPost, testing::PathOf("create_video"), R"({"title":"one video"})"},
      {Method::kGet, testing::PathOf("video"), ""},
  };
  const std::string ok = R"({"code":0})";
  for (const auto& c : cases) {
    SCOPED_TRACE(MethodName(c.method));
    struct Seen {
      std::string request;
      int connection;  // 1 for the first the peer accepted, and so on
    };
    std::mutex mu;
    std::vector<Seen> seen;
    int accepted = 0;
    // Answers every request and keeps the connection open, but for the
    // second request it sees, after which it closes the connection unanswered.
    testing::RawPeer peer(0, [&](int fd) {
      int connection = 0;
      {
        std::lock_guard<std::mutex> lock(mu);
        connection = ++accepted;
      }
      for (;;) {
        const std::string request = testing::ReadHttpRequest(fd, 5000);
        if (request.empty()) return true;
        {
          std::lock_guard<std::mutex> lock(mu);
          seen.push_back({request, connection});
          if (seen.size() == 2) return true;
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ok.size()) + "\r\n\r\n" + ok;
        if (!testing::WriteAll(fd, answer)) return true;
      }
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    const auto send = [&](Method method, const std::string& path, const std::string& body) {
      return SystemExchange().Send(
          Request{method, base + path, body, {}, kTimeLimit, Redirects::kSameOrigin});
    };
    ASSERT_EQ(send(Method::kGet, "/first", "").value_or("<failed>"), ok);

    const Expected<std::string> cut = send(c.method, c.path, c.body);
    EXPECT_EQ(cut.value_or("<" + (cut ? "" : cut.error().text) + ">"),
              "<" + std::string(MethodName(c.method)) + " \"" + base + c.path +
                  "\": Empty reply from server>");
    {
      std::lock_guard<std::mutex> lock(mu);
      const std::string line = std::string(MethodName(c.method)) + " " + c.path + " ";
      std::set<int> carried;  // the connections that carried a request
      size_t copies = 0;
      for (const Seen& s : seen) {
        carried.insert(s.connection);
        if (s.request.rfind(line, 0) == 0) ++copies;
      }
      EXPECT_EQ(copies, 1u);
      EXPECT_EQ(seen.size(), 2u);
      EXPECT_EQ(carried, std::set<int>{1});
    }

    ASSERT_EQ(send(Method::kGet, "/next", "").value_or("<failed>"), ok);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back().request.rfind("GET /next ", 0), 0u) << seen.back().request;
    EXPECT_NE(seen.back().connection, 1);
  }
}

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

// A header that could break its line, or a name that is none, is refused
// before anything is sent.
TEST(SendableHeaderName, RefusesWhatCannotTravelInAHeaderLine) {
  const struct {
    const char* name;
    std::string value;
    const char* sendable;  // the name it is sent under, or the error
  } cases[] = {
      {"access_token", "t", "Access_token"},
      {"x-a", "", "X-A"},
      {"bad name", "v", "<invalid header field name \"bad name\">"},
      {"", "v", "<invalid header field name \"\">"},
      {"x-a", "a\r\nInjected: 1", "<invalid header field value for \"X-A\">"},
      {"x-a", std::string("a\0b", 3), "<invalid header field value for \"X-A\">"},
  };
  for (const auto& c : cases) {
    const Expected<std::string> got = SendableHeaderName(c.name, c.value);
    EXPECT_EQ(got.value_or("<" + (got ? "" : got.error().text) + ">"), c.sendable) << c.name;
  }

  StubOpenApi stub(0);
  const std::string url = stub.base_url() + "r";
  const Expected<std::string> refused = SystemExchange().Send(
      Request{Method::kGet, url, "", {{"x-a", "a\nb"}}, kTimeLimit, Redirects::kSameOrigin});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "GET \"" + url + "\": invalid header field value for \"X-A\"");
  EXPECT_TRUE(stub.requests().empty());
}

// The redirect policy is the caller's: without following, a redirect is the
// reply, body and all; with the default, it is followed within the origin. A
// 304 is no redirect, whatever its Location says: it is the reply (bodiless,
// as a 304 is) and its Location is never asked for.
TEST(ExchangeRedirects, ThePolicyDecidesWhetherARedirectIsFollowed) {
  StubOpenApi stub(0);
  stub.Reply("/here", StubReply(R"({"code":0})"));
  const struct {
    int status;        // of the answer to "/moved", whose Location is "/here"
    const char* body;  // of that answer
    Redirects redirects;
    const char* reply;  // what the exchange gives
    size_t here;        // how many requests reach "/here"
  } cases[] = {
      {302, R"({"code":302})", Redirects::kNone, R"({"code":302})", 0},
      {302, R"({"code":302})", Redirects::kSameOrigin, R"({"code":0})", 1},
      {304, "", Redirects::kSameOrigin, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.redirects == Redirects::kNone ? " kept" : ""));
    stub.Reply("/moved", [&stub, &c](const RecordedRequest&) {
      StubReply r(c.body, c.status);
      r.headers.emplace_back("Location", stub.base_url() + "here");
      return r;
    });
    stub.ClearRequests();
    Request request;
    request.url = stub.base_url() + "moved";
    request.redirects = c.redirects;
    EXPECT_EQ(SystemExchange().Send(request).value_or("<failed>"), c.reply);
    EXPECT_EQ(stub.requests_to("/moved").size(), 1u);
    EXPECT_EQ(stub.requests_to("/here").size(), c.here);
  }
}

// The time limit is the caller's: a reply slower than it fails the exchange
// at the limit, not at the product's 30 s.
TEST(ExchangeTimeLimit, BoundsTheWholeExchange) {
  testing::StubOpenApi stub(0);
  stub.Reply("/slow", testing::StubReply(R"({"code":0})", 200, "", false, 5000));
  stub.Reply("/hop", [&stub](const testing::RecordedRequest&) {
    testing::StubReply r("", 302, "", false, 150);
    r.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(stub.port()) + "/hop");
    return r;
  });
  for (const char* path : {"/slow", "/hop"}) {
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(stub.port()) + path;
    request.time_limit = std::chrono::milliseconds(400);
    const auto start = std::chrono::steady_clock::now();
    const Expected<std::string> reply = SystemExchange().Send(request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().text.rfind("GET \"" + request.url + "\": ", 0), 0u)
        << reply.error().text;
    EXPECT_NE(reply.error().text.find("timed out after"), std::string::npos) << reply.error().text;
    EXPECT_GE(took, std::chrono::milliseconds(350)) << path;
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << path;
  }
}

}  // namespace
}  // namespace orvane::http
