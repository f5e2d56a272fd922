// Redirects through the built server: followed within the origin of the
// request, refused before anything reaches another origin.

#include <gtest/gtest.h>

#include <string>

#include "e2e/http_expect.h"
#include "support/endpoints.h"
#include "support/json_text.h"
#include "support/mcp_lines.h"
#include "support/raw_peer.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

constexpr char kOk[] = R"({"code":0,"msg":"ok"})";
constexpr char kMoved[] = "/moved";

// A redirect answer with status |status| pointing to |location|.
StubReply Redirect(int status, const std::string& location) {
  StubReply reply(R"({"code":0,"msg":"not this one"})", status);
  reply.headers.emplace_back("Location", location);
  return reply;
}

// Another origin on loopback that answers anything and counts connections.
RawPeer OtherOrigin() {
  return RawPeer(8013, [](int fd) {
    ReadHttpRequest(fd);
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 21\r\nConnection: close\r\n\r\n" +
                     std::string(kOk));
    return true;
  });
}

class RedirectE2E : public ::testing::Test {
 protected:
  RedirectE2E() : server(LocalEnv(dir.path())) { stub.ReplyToken("tok-1"); }
  ~RedirectE2E() override {
    server.CloseInput();
    server.Wait();
  }

  StubOpenApi stub;
  TempDir dir;
  ServerProcess server;
};

TEST_F(RedirectE2E, WithinTheOriginRedirectsAreFollowed) {
  const char* const get_tool = "get_user_info";
  const char* const get_path = PathOf("get_user_info");
  const char* const post_tool = "create_audio_task";
  const char* const post_path = PathOf("create_audio_task");
  const struct {
    const char* tool;
    const char* path;
    int status;
    std::string location;
    const char* method;  // of the request that reaches kMoved
    bool body;           // whether that request carries the tool's body
  } cases[] = {
      {get_tool, get_path, 302, kMoved, "GET", false},
      {get_tool, get_path, 301, std::string(kBase) + kMoved, "GET", false},
      // Scheme and host in other letter case are the same origin.
      {get_tool, get_path, 308, std::string("HTTP://127.0.0.1:8012") + kMoved, "GET", false},
      {post_tool, post_path, 307, kMoved, "POST", true},
      {post_tool, post_path, 308, kMoved, "POST", true},
      {post_tool, post_path, 302, kMoved, "GET", false},
      {post_tool, post_path, 301, kMoved, "GET", false},
      {post_tool, post_path, 303, kMoved, "GET", false},
  };
  const char* const arguments = R"({"text":"hello"})";
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.status) + " " + c.location);
    stub.Reply(c.path, Redirect(c.status, c.location));
    stub.Reply(kMoved, StubReply(kOk));
    stub.ClearRequests();
    ++id;
    EXPECT_EQ(server.Call(CallLine(id, c.tool, arguments)), TextResult(id, kOk));
    const auto seen = stub.requests_to(kMoved);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.body ? R"({"text":"hello"})" : "");
    EXPECT_EQ(seen[0].headers.count("access_token") ? seen[0].headers.at("access_token") : "",
              "tok-1");
  }
  EXPECT_TRUE(LogLines(server.Stderr(), kRequestFailed).empty()) << server.Stderr();
}

// Each refused redirect fails its call with log line 1; nothing reaches the
// other origin, and the next call is served.
TEST_F(RedirectE2E, RedirectsToAnotherOriginAreRefused) {
  RawPeer other = OtherOrigin();
  const std::string path = PathOf("create_audio_task");
  const std::string url = std::string(kBase) + path;
  const std::string targets[] = {
      "http://127.0.0.1:8013/moved",
      "https://127.0.0.1:8013/moved",
      // Another name for the same machine is another origin.
      "http://localhost:8012/moved",
      "http://127.0.0.1:80/moved",
      "ftp://127.0.0.1:8012/moved",
  };
  int id = 0;
  for (const std::string& target : targets) {
    for (const int status : {302, 307}) {
      SCOPED_TRACE(target + " " + std::to_string(status));
      stub.Reply(path, Redirect(status, target));
      stub.Reply(kMoved, StubReply(kOk));
      const size_t log_start = server.Stderr().size();
      ++id;
      const std::string message =
          "POST \"" + url + "\": redirect to another origin refused: " + target;
      EXPECT_EQ(server.Call(CallLine(id, "create_audio_task", R"({"text":"secret"})")),
                ErrorAnswer(id, message));
      const auto lines = LogLines(server.Stderr().substr(log_start), kRequestFailed);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], LogText(kRequestFailed, {{"url", url}, {"error", message}}));

      stub.Reply(path, StubReply(kOk));
      ++id;
      EXPECT_EQ(server.Call(CallLine(id, "create_audio_task", "{}")), TextResult(id, kOk));
    }
  }
  EXPECT_EQ(other.connections(), 0);
  EXPECT_TRUE(stub.requests_to(kMoved).empty());
}

// The token request carries the app secret: a redirect of it to another
// origin sends nothing there.
TEST_F(RedirectE2E, TokenRequestIsNotRedirectedAway) {
  RawPeer other = OtherOrigin();
  const std::string path = kTokenPath;
  const std::string url = std::string(kBase) + path;
  const std::string target = std::string("http://127.0.0.1:8013") + kTokenPath;
  stub.Reply(path, Redirect(307, target));
  const std::string message = "POST \"" + url + "\": redirect to another origin refused: " + target;
  // A call without a token ends as a failed result holding the error.
  const std::string answer = server.Call(CallLine(1, "get_user_info", nullptr));
  Json doc;
  ASSERT_EQ(orvane::testing::ParseInto(answer, &doc), std::nullopt) << answer;
  ASSERT_TRUE(doc.contains("result") && doc["result"].is_object()) << answer;
  EXPECT_TRUE(doc["result"].value("isError", false)) << answer;
  EXPECT_EQ(doc["result"]["content"][0].value("text", ""), message);
  const auto lines = LogLines(server.Stderr(), kRequestFailed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], LogText(kRequestFailed, {{"url", url}, {"error", message}}));
  EXPECT_EQ(other.connections(), 0);
}

TEST_F(RedirectE2E, EndlessRedirectsStopAfterTen) {
  const std::string path = PathOf("get_user_info");
  stub.Reply(path, Redirect(302, path));
  const std::string url = std::string(kBase) + path + "?";
  const std::string message = "GET \"" + url + "\": more than 10 redirects";
  ASSERT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)), ErrorAnswer(1, message));
  EXPECT_EQ(stub.requests_to(path).size(), 11u);
  const auto lines = LogLines(server.Stderr(), kRequestFailed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], LogText(kRequestFailed, {{"url", url}, {"error", message}}));
}

}  // namespace
}  // namespace orvane::testing
