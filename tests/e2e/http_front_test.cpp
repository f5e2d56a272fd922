// The server over HTTP (--http), the built binary against the scripted stub:
// the status rules of /mcp, the protocol revisions, the tools as HTTP lists
// them, failed calls as results, Origin and Host, bearer keys, the refusal
// of a public address without access, the bounds of a request, health and a
// stop with calls in flight.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "openapi/token_cache.h"
#include "platform/platform.h"
#include "support/http_client.h"
#include "support/http_server_process.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"
#include "support/token_reply.h"

namespace orvane::testing {
namespace {

using Env = std::map<std::string, std::string>;

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
constexpr char kListTools[] = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
constexpr char kCallUserInfo[] =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_user_info"}})";
constexpr char kUserInfoPath[] = "/open/v1/user_info";
constexpr char kTokenPath[] = "/open/v1/access_token";

HttpReply Post(const HttpServerProcess& server, const std::string& body,
               std::vector<std::string> more = {}) {
  return Fetch({"POST", server.Url(), body, McpHeaders(std::move(more))});
}

// The header |name| (lower case) of |r|; "" when it has none.
std::string Header(const HttpReply& r, const std::string& name) {
  const auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stub with a token and a user-info reply, for tests that call a tool.
struct Upstream {
  Upstream() {
    stub.ReplyToken("tok-http");
    stub.Reply(kUserInfoPath, StubReply(R"({"code":0,"msg":"ok","data":{"name":"u"}})"));
  }
  StubOpenApi stub;
};

TEST(HttpFrontE2E, StatusRules) {
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  const std::string pong = kPong;
  const struct {
    const char* name;
    std::string method, path, body;
    std::vector<std::string> headers;
    long status;
    std::string body_has;  // "" with status 202: the body must be empty
    std::string header, header_value;
  } cases[] = {
      {"a request", "POST", "/mcp", kPing, McpHeaders(), 200, pong, "content-type",
       "application/json"},
      {"a session id is ignored", "POST", "/mcp", kPing, McpHeaders({"Mcp-Session-Id: abc"}), 200,
       pong, "", ""},
      {"a notification", "POST", "/mcp",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})", McpHeaders(), 202, "", "", ""},
      {"a client's response", "POST", "/mcp", R"({"jsonrpc":"2.0","id":7,"result":{}})",
       McpHeaders(), 202, "", "", ""},
      {"a batch", "POST", "/mcp", std::string("[") + kPing + "]", McpHeaders(), 400,
       R"("code":-32600)", "", ""},
      {"no JSON", "POST", "/mcp", "{not json", McpHeaders(), 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})", "", ""},
      {"a bad envelope", "POST", "/mcp", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
       McpHeaders(), 400, R"("code":-32600)", "", ""},
      {"GET /mcp", "GET", "/mcp", "", {}, 405, R"("error")", "allow", "POST"},
      {"DELETE /mcp", "DELETE", "/mcp", "", {}, 405, R"("error")", "allow", "POST"},
      {"another path", "POST", "/other", kPing, McpHeaders(), 404, R"("error")", "", ""},
      {"a query does not change the path", "POST", "/mcp?x=1", kPing, McpHeaders(), 200, pong, "",
       ""},
      {"another Content-Type",
       "POST",
       "/mcp",
       kPing,
       {"Content-Type: text/plain", "Accept: application/json"},
       415,
       R"("error")",
       "",
       ""},
      {"no Content-Type", "POST", "/mcp", kPing, {"Content-Type:"}, 415, R"("error")", "", ""},
      {"Content-Type with a charset",
       "POST",
       "/mcp",
       kPing,
       {"Content-Type: application/json; charset=utf-8"},
       200,
       pong,
       "",
       ""},
      {"an Accept without JSON",
       "POST",
       "/mcp",
       kPing,
       {"Content-Type: application/json", "Accept: text/event-stream"},
       406,
       R"("error")",
       "",
       ""},
      {"Accept */*",
       "POST",
       "/mcp",
       kPing,
       {"Content-Type: application/json", "Accept: */*"},
       200,
       pong,
       "",
       ""},
      {"GET /healthz", "GET", "/healthz", "", {}, 200, R"({"status":"ok"})", "", ""},
      {"GET /readyz", "GET", "/readyz", "", {}, 200, R"({"status":"ready"})", "", ""},
      {"POST /healthz", "POST", "/healthz", "{}", McpHeaders(), 405, R"("error")", "allow", "GET"},
  };
  for (const auto& c : cases) {
    const HttpReply r = Fetch({c.method, server.Url(c.path), c.body, c.headers});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.error << r.body;
    if (c.status == 202) {
      EXPECT_EQ(r.body, "") << c.name;
    } else {
      EXPECT_TRUE(Contains(r.body, c.body_has)) << c.name << ": " << r.body;
      // Every answer with a body is JSON.
      EXPECT_TRUE(json::Parse(r.body).has_value()) << c.name << ": " << r.body;
      EXPECT_EQ(Header(r, "content-type"), "application/json") << c.name;
    }
    if (!c.header.empty()) {
      EXPECT_EQ(Header(r, c.header), c.header_value) << c.name;
    }
    EXPECT_EQ(r.headers.count("mcp-session-id"), 0u) << c.name;
  }
  // One line per request, the path without its query.
  const std::string err = server.process().Stderr();
  EXPECT_TRUE(Contains(err, R"(http request method="GET" path="/healthz" status="200")")) << err;
  EXPECT_TRUE(Contains(err, R"(method="POST" path="/mcp" status="415")")) << err;
  EXPECT_FALSE(Contains(err, "x=1")) << err;
}

TEST(HttpFrontE2E, ProtocolRevisions) {
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0);
  auto initialize = [](const std::string& version) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
           version + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  };
  auto initialized = [](const std::string& version) {
    return R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + version +
           R"(","capabilities":{"tools":{}},"serverInfo":{"name":"Orvane MCP Server",)"
           R"("version":"1.0.0"}}})";
  };
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> more;
    long status;
    std::string answer;  // exact; "" for an error body
  } cases[] = {
      {"2025-03-26 is echoed", initialize("2025-03-26"), {}, 200, initialized("2025-03-26")},
      {"2025-06-18 is echoed", initialize("2025-06-18"), {}, 200, initialized("2025-06-18")},
      {"2025-11-25 is echoed", initialize("2025-11-25"), {}, 200, initialized("2025-11-25")},
      {"stdio's revision gets the newest",
       initialize("2024-11-05"),
       {},
       200,
       initialized("2025-11-25")},
      {"an unknown one gets the newest",
       initialize("2099-01-01"),
       {},
       200,
       initialized("2025-11-25")},
      {"initialize ignores the header",
       initialize("2025-06-18"),
       {"MCP-Protocol-Version: nope"},
       200,
       initialized("2025-06-18")},
      {"no header means 2025-03-26", kPing, {}, 200, kPong},
      {"a known header", kPing, {"MCP-Protocol-Version: 2025-06-18"}, 200, kPong},
      {"an unknown header", kPing, {"MCP-Protocol-Version: 2024-11-05"}, 400, ""},
      {"an unknown header on a notification",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       {"MCP-Protocol-Version: x"},
       400,
       ""},
  };
  for (const auto& c : cases) {
    const HttpReply r = Post(server, c.body, c.more);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.name;
    } else {
      EXPECT_TRUE(Contains(r.body, "MCP-Protocol-Version")) << c.name << ": " << r.body;
    }
  }
  // What stdio's capabilities promise (resources, logging) is not served.
  for (const char* method : {"resources/list", "logging/setLevel"}) {
    const HttpReply r = Post(server, R"({"jsonrpc":"2.0","id":5,"method":")" + std::string(method) +
                                         R"(","params":{"level":"info"}})");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_TRUE(Contains(r.body, R"("code":-32601)")) << method << ": " << r.body;
  }
}

// The tools as HTTP lists them: those of stdio but the token tool, with the
// same names, descriptions and input schemas, each with a title and the
// annotations of its effect.
TEST(HttpFrontE2E, ToolsListedWithTitlesAndWithoutTheTokenTool) {
  auto golden = json::Parse(ReadFile(ORVANE_TOOLS_LIST_FILE));
  ASSERT_TRUE(golden.has_value());
  std::map<std::string, Json> stdio_tools;
  for (const Json& t : (*golden)["result"]["tools"]) stdio_tools[t["name"]] = t;
  ASSERT_EQ(stdio_tools.size(), 18u);

  for (const bool exposed : {false, true}) {
    TempDir dir;
    Env env = LocalEnv(dir.path());
    if (exposed) env.emplace("MCP_EXPOSE_ACCESS_TOKEN", "1");
    HttpServerProcess server(env);
    ASSERT_NE(server.port(), 0);
    const HttpReply r = Post(server, kListTools);
    ASSERT_EQ(r.status, 200);
    auto listed = json::Parse(r.body);
    ASSERT_TRUE(listed.has_value()) << r.body;
    const Json& tools = (*listed)["result"]["tools"];
    EXPECT_EQ(tools.size(), exposed ? 18u : 17u);
    std::set<std::string> names;
    for (const Json& t : tools) {
      const std::string name = t["name"];
      names.insert(name);
      ASSERT_EQ(stdio_tools.count(name), 1u) << name;
      const Json& same = stdio_tools[name];
      EXPECT_EQ(t["description"], same["description"]) << name;
      EXPECT_EQ(json::Write(t["inputSchema"]), json::Write(same["inputSchema"])) << name;
      ASSERT_TRUE(t.contains("title") && t["title"].is_string()) << name;
      EXPECT_FALSE(t["title"].get<std::string>().empty()) << name;
      const Json& hints = t["annotations"];
      EXPECT_EQ(hints["openWorldHint"], true) << name;
      const bool deletes = name.rfind("delete_", 0) == 0;
      const bool creates = name.rfind("create_", 0) == 0;
      if (deletes || creates) {
        EXPECT_EQ(hints["destructiveHint"], deletes) << name;
        EXPECT_FALSE(hints.contains("readOnlyHint")) << name;
      } else {
        EXPECT_EQ(hints["readOnlyHint"], true) << name;
        EXPECT_FALSE(hints.contains("destructiveHint")) << name;
      }
    }
    EXPECT_EQ(names.count("get_access_token"), exposed ? 1u : 0u);
    // Not listed, not callable: an unknown tool, a protocol error.
    const HttpReply call =
        Post(server,
             R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_access_token",)"
             R"("arguments":{"app_id":"a","secret_key":"b"}}})");
    EXPECT_EQ(call.status, 200);
    EXPECT_EQ(Contains(call.body, "tool 'get_access_token' not found"), !exposed) << call.body;
  }
}

// A failed Open API call is a result flagged isError over HTTP, holding the
// text that stdio gives as its -32603 error.
TEST(HttpFrontE2E, AFailedOpenApiCallIsAResultWithIsError) {
  Upstream upstream;
  upstream.stub.Reply(kUserInfoPath, StubReply(R"({"code":10001,"msg":"余额不足","data":null})"));
  TempDir dir;
  std::string stdio_text;
  {
    ServerProcess stdio(LocalEnv(dir.path()));
    auto answer = json::Parse(stdio.Call(kCallUserInfo));
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ((*answer)["error"]["code"], -32603);
    stdio_text = (*answer)["error"]["message"];
  }
  ASSERT_TRUE(Contains(stdio_text, "余额不足")) << stdio_text;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0);
  const HttpReply r = Post(server, kCallUserInfo);
  ASSERT_EQ(r.status, 200);
  std::string expected = R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":)";
  json::WriteString(stdio_text, &expected);
  expected += R"(}],"isError":true}})";
  EXPECT_EQ(r.body, expected);
  EXPECT_TRUE(Contains(server.process().Stderr(), R"(tool="get_user_info")"));
  // A successful call is its reply body, as over stdio.
  upstream.stub.Reply(kUserInfoPath, StubReply(R"({"code":0,"msg":"ok","data":{"name":"u"}})"));
  const HttpReply ok = Post(server, kCallUserInfo);
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(Contains(ok.body, R"(\"name\":\"u\")")) << ok.body;
  EXPECT_FALSE(Contains(ok.body, "isError")) << ok.body;
}

TEST(HttpFrontE2E, OriginAndHost) {
  TempDir dir;
  Env env = LocalEnv(dir.path());
  env["MCP_ALLOWED_ORIGINS"] = "https://app.example, http://localhost:3000";
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0);
  const std::string port = std::to_string(server.port());
  const struct {
    const char* name;
    std::vector<std::string> more;
    long status;
  } cases[] = {
      {"no Origin", {}, 200},
      {"an allowed Origin", {"Origin: https://app.example"}, 200},
      {"the other allowed Origin", {"Origin: http://localhost:3000"}, 200},
      {"an Origin not allowed", {"Origin: https://evil.example"}, 403},
      {"a null Origin", {"Origin: null"}, 403},
      {"Host localhost", {"Host: localhost:" + port}, 200},
      {"Host [::1]", {"Host: [::1]:" + port}, 200},
      {"Host without a port", {"Host: 127.0.0.1"}, 200},
      {"a rebound Host", {"Host: evil.example:" + port}, 403},
      {"a Host that only starts like one", {"Host: 127.0.0.1.evil.example"}, 403},
  };
  for (const auto& c : cases) {
    const HttpReply r = Post(server, kPing, c.more);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 403) {
      EXPECT_TRUE(Contains(r.body, "Forbidden")) << c.name << r.body;
    }
  }
}

TEST(HttpFrontE2E, BearerKeysFromAFileReadAgainWhenItChanges) {
  TempDir dir;
  const std::string keys = dir.path() + "/keys";
  WriteFile(keys, "# the team's keys\n\nkey-one-1234\n  key-two-5678  \n");
  Env env = LocalEnv(dir.path());
  env["MCP_API_KEYS_FILE"] = keys;
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  auto status = [&](const std::vector<std::string>& more) {
    const HttpReply r = Post(server, kPing, more);
    if (r.status == 401) {
      EXPECT_EQ(Header(r, "www-authenticate"), "Bearer");
    }
    return r.status;
  };
  const struct {
    const char* name;
    std::vector<std::string> more;
    long status;
  } cases[] = {
      {"none", {}, 401},
      {"wrong", {"Authorization: Bearer key-one-123"}, 401},
      {"another scheme", {"Authorization: Basic key-one-1234"}, 401},
      {"a comment is no key", {"Authorization: Bearer # the team's keys"}, 401},
      {"right", {"Authorization: Bearer key-one-1234"}, 200},
      {"the other, its blanks dropped", {"Authorization: bearer key-two-5678"}, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(status(c.more), c.status) << c.name;
  // A key in the URL is not taken.
  EXPECT_EQ(Fetch({"POST", server.Url("/mcp?key=key-one-1234"), kPing, McpHeaders()}).status, 401);
  // Health needs no key.
  EXPECT_EQ(Fetch({"GET", server.Url("/healthz"), "", {}}).status, 200);

  // Rotated: the old key is refused at once, the new one served.
  WriteFile(keys, "key-three-9012\n");
  EXPECT_EQ(status({"Authorization: Bearer key-one-1234"}), 401);
  EXPECT_EQ(status({"Authorization: Bearer key-three-9012"}), 200);
  const std::string err = server.process().Stderr();
  for (const char* key : {"key-one", "key-two", "key-three"}) {
    EXPECT_FALSE(Contains(err, key)) << err;
  }
}

// Without any access setting only a loopback address is served: asked for
// another, the server exits 2 in one line and binds nothing.
TEST(HttpFrontE2E, APublicAddressNeedsAnAccessSetting) {
  TempDir dir;
  const std::string refusal =
      "orvane-mcp-server: refusing to serve 0.0.0.0:0 without access control: set "
      "MCP_API_KEYS_FILE to a file of keys, or MCP_ALLOW_UNAUTHENTICATED=1 where the network "
      "itself guards the server\n";
  const struct {
    const char* name;
    std::string address;
    std::string err;  // the whole of standard error
  } cases[] = {
      {"any IPv4 address", "0.0.0.0:0", refusal},
      {"a host name", "localhost:0",
       "orvane-mcp-server: invalid --http address \"localhost:0\": want HOST:PORT with an IPv4 "
       "address or an [IPv6] one, e.g. 127.0.0.1:8080\n"},
      {"no port", "127.0.0.1", ""},
      {"a port too large", "127.0.0.1:65536", ""},
      {"IPv6 without brackets", "::1:0", ""},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.args = {"--http", c.address};
    options.env = LocalEnv(dir.path());
    ChildProcess server(ORVANE_SERVER_BINARY, options);
    EXPECT_EQ(server.Wait(), 2) << c.name;
    const std::string err = server.Stderr();
    if (!c.err.empty()) {
      EXPECT_EQ(err, c.err) << c.name;
    } else {
      EXPECT_TRUE(Contains(err, "invalid --http address")) << c.name << ": " << err;
    }
    EXPECT_FALSE(Contains(err, "listening")) << c.name;
  }
  // MCP_ALLOW_UNAUTHENTICATED=1 serves it, with a warning at start.
  Env env = LocalEnv(dir.path());
  env["MCP_ALLOW_UNAUTHENTICATED"] = "1";
  HttpServerProcess open(env, "0.0.0.0:0");
  ASSERT_NE(open.port(), 0) << open.process().Stderr();
  EXPECT_TRUE(Contains(open.process().Stderr(), "MCP_ALLOW_UNAUTHENTICATED=1: /mcp is served"));
  // No loopback listener: any Host is served.
  EXPECT_EQ(Post(open, kPing, {"Host: mcp.example"}).status, 200);
}

TEST(HttpFrontE2E, RequestBounds) {
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0);
  // A ping padded to exactly |bytes|.
  auto ping_of = [](size_t bytes) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"p":")";
    const std::string tail = R"("}}})";
    body.append(bytes - body.size() - tail.size(), 'x');
    return body + tail;
  };
  const size_t limit = size_t{16} << 20;
  EXPECT_EQ(Post(server, ping_of(limit)).status, 200);
  const HttpReply over = Post(server, ping_of(limit + 1));
  EXPECT_EQ(over.status, 413) << over.error;
  EXPECT_TRUE(Contains(over.body, "16 MiB")) << over.body;

  // A head over 16 KiB.
  const std::string long_head =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(17 * 1024, 'a') + "\r\n\r\n";
  const std::string refused = RawExchange(server.port(), long_head);
  EXPECT_EQ(refused.rfind("HTTP/1.1 431", 0), 0u) << refused.substr(0, 200);
  // A head just under it is read.
  const std::string fits =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(15 * 1024, 'a') +
      "\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(std::string(kPing).size()) + "\r\n\r\n" + kPing;
  EXPECT_EQ(RawExchange(server.port(), fits).rfind("HTTP/1.1 200", 0), 0u);

  // A head that does not come within 10 s: the connection is closed, and the
  // server goes on serving.
  const auto start = std::chrono::steady_clock::now();
  RawConnection slow(server.port());
  ASSERT_TRUE(slow.Write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(slow.ClosedWithin(15000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_EQ(Post(server, kPing).status, 200);
}

// The idle time and the body time, shortened to 1 s for the test: a kept-
// alive connection is closed when no request comes within the idle time; a
// body still arriving when the body time runs out, however steadily, gets
// its connection closed, and no call is made.
TEST(HttpFrontE2E, IdleAndBodyTimeLimits) {
  Upstream upstream;
  TempDir dir;
  Env env = LocalEnv(dir.path());
  env["ORVANE_TEST_CONNECTION_TIMES_MS"] = "10000,1000,1000";
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  const std::string ping =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(std::string(kPing).size()) + "\r\n\r\n" + kPing;
  {
    RawConnection idle(server.port());
    ASSERT_TRUE(idle.Write(ping));
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = idle.ReadAll(5000);  // until the server closes
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(Contains(answer, kPong)) << answer;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
  }
  {
    // A tool call whose body trickles in, 10 bytes every 200 ms.
    const std::string body = kCallUserInfo;
    RawConnection slow(server.port());
    ASSERT_TRUE(
        slow.Write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Content-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n"));
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (size_t at = 0; at + 10 < body.size() && !closed; at += 10) {
      closed = !slow.Write(body.substr(at, 10)) || slow.ClosedWithin(200);
    }
    EXPECT_TRUE(closed || slow.ClosedWithin(3000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
  }
  EXPECT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), 0u);
  EXPECT_EQ(upstream.stub.requests_to(kTokenPath).size(), 0u);
  EXPECT_EQ(Post(server, kPing).status, 200);
}

// The Open API token fetch made for the calls is charged to
// MCP_MAX_BUFFERED_BYTES as a call's reply is: a token reply over the bound
// fails the calls waiting for it, naming the bound; its bytes are given
// back, and a token reply that fits then serves.
TEST(HttpFrontE2E, TheTokenFetchIsChargedToTheBufferedBytes) {
  Upstream upstream;
  const std::string token = upstream.stub.ReplyToken("tok-big");
  // The same reply padded past the bound.
  const std::string padded = "{\"pad\":\"" + std::string(5000, 'p') + "\"," + token.substr(1);
  upstream.stub.Reply(kTokenPath, StubReply(padded));
  TempDir dir;
  Env env = LocalEnv(dir.path());
  env["MCP_MAX_BUFFERED_BYTES"] = "3000";
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  const HttpReply refused = Post(server, kCallUserInfo);
  EXPECT_EQ(refused.status, 200) << refused.error;
  EXPECT_TRUE(Contains(refused.body, R"("isError":true)")) << refused.body;
  EXPECT_TRUE(Contains(refused.body, "MCP_MAX_BUFFERED_BYTES (3000 bytes)")) << refused.body;
  EXPECT_EQ(upstream.stub.requests_to(kTokenPath).size(), 1u);
  EXPECT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), 0u);

  upstream.stub.ReplyToken("tok-small");
  const HttpReply served = Post(server, kCallUserInfo);
  EXPECT_EQ(served.status, 200) << served.error;
  EXPECT_TRUE(Contains(served.body, R"(\"name\":\"u\")")) << served.body;
  EXPECT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), 1u);
}

// MCP_MAX_CONNECTIONS: a connection over the bound is closed at once.
// MCP_MAX_CALLS: a call over the bound waits for a slot and is then served.
TEST(HttpFrontE2E, ConnectionAndCallBounds) {
  Upstream upstream;
  TempDir dir;
  Env env = LocalEnv(dir.path());
  env["MCP_MAX_CONNECTIONS"] = "3";
  env["MCP_MAX_CALLS"] = "1";
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  ASSERT_EQ(Post(server, kCallUserInfo).status, 200);  // the token held from now on
  {
    RawConnection first(server.port()), second(server.port()), third(server.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawConnection fourth(server.port());
    EXPECT_TRUE(fourth.ClosedWithin(2000));
    EXPECT_FALSE(first.ClosedWithin(300));
  }
  // The held connections are gone: requests are served again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Post(server, kPing).status, 200);

  upstream.stub.Reply(kUserInfoPath, StubReply(R"({"code":0,"msg":"ok","data":{"name":"one"}})",
                                               200, "", false, 1000));
  upstream.stub.ClearRequests();
  auto a = std::async(std::launch::async, [&] { return Post(server, kCallUserInfo); });
  auto b = std::async(std::launch::async, [&] { return Post(server, kCallUserInfo); });
  // While one call runs the other has not reached the Open API.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), 1u);
  for (auto* call : {&a, &b}) {
    const HttpReply r = call->get();
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_TRUE(Contains(r.body, "one")) << r.body;
  }
  EXPECT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), 2u);
  // Bounds that are no numbers stop the server at start.
  env["MCP_MAX_CALLS"] = "many";
  ChildOptions options;
  options.args = {"--http", "127.0.0.1:0"};
  options.env = env;
  ChildProcess bad(ORVANE_SERVER_BINARY, options);
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_EQ(bad.Stderr(),
            "orvane-mcp-server: MCP_MAX_CALLS is \"many\", not a whole number from 1 to 1000000\n");
}

// A call over MCP_MAX_CALLS that finds no slot within 30 s is answered 503
// with Retry-After; the call that held the slot is answered all the same.
TEST(HttpFrontE2E, ACallWithoutASlotFor30SecondsIs503) {
  Upstream upstream;
  TempDir dir;
  Env env = LocalEnv(dir.path());
  env["MCP_MAX_CALLS"] = "1";
  // The test plays another server in the middle of its token refresh: the
  // first call waits for the lock, holding the one slot.
  const std::string cache = openapi::token_cache::CachePath(dir.path());
  Expected<platform::FileLock> locked =
      platform::FileLock::Acquire(cache + ".lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(locked) << locked.error().text;
  auto holder = std::make_unique<platform::FileLock>(std::move(*locked));
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0);
  auto first = std::async(std::launch::async, [&] { return Post(server, kCallUserInfo); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const HttpReply busy = Post(server, kCallUserInfo);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(busy.status, 503) << busy.error << busy.body;
  EXPECT_EQ(Header(busy, "retry-after"), "1");
  EXPECT_TRUE(json::Parse(busy.body).has_value()) << busy.body;
  EXPECT_GE(waited, std::chrono::seconds(29));
  holder.reset();
  const HttpReply r = first.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Contains(r.body, R"(\"name\":\"u\")")) << r.body;
  // The refused call reached nothing: one token request, one tool request.
  EXPECT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), 1u);
}

// A stop with calls in flight: each is answered, new connections are not
// taken, /readyz answers 503 while the server drains, and the process ends
// with status 0 and the serve-error line.
TEST(HttpFrontE2E, AStopLetsTheCallsInFlightFinish) {
  Upstream upstream;
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0);
  // One call first, so the token is held and each endpoint's URL known.
  ASSERT_EQ(Post(server, kCallUserInfo).status, 200);
  upstream.stub.Reply(kUserInfoPath, StubReply(R"({"code":0,"msg":"ok","data":{"name":"slow"}})",
                                               200, "", false, 2000));
  upstream.stub.ClearRequests();
  constexpr int kCalls = 4;
  std::vector<std::future<HttpReply>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return Post(server, kCallUserInfo); }));
  }
  // A request whose head is still arriving is no idle connection.
  RawConnection readyz(server.port());
  ASSERT_TRUE(readyz.Write("GET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // An idle connection is closed by the stop.
  RawConnection idle(server.port());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (upstream.stub.requests_to(kUserInfoPath).size() < kCalls &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), size_t{kCalls});
  const auto stopped_at = std::chrono::steady_clock::now();
  server.process().Signal(SIGTERM);
  EXPECT_TRUE(idle.ClosedWithin(1500));
  ASSERT_TRUE(readyz.Write("\r\n"));
  const std::string ready = readyz.ReadAll(5000);
  EXPECT_EQ(ready.rfind("HTTP/1.1 503", 0), 0u) << ready;
  EXPECT_TRUE(Contains(ready, R"({"status":"draining"})")) << ready;
  // No new connection is taken.
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    refused = !RawConnection(server.port()).connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
  for (auto& call : calls) {
    const HttpReply r = call.get();
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_TRUE(Contains(r.body, "slow")) << r.body;
  }
  EXPECT_EQ(server.process().Wait(30000), 0) << server.process().Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(30));
  const std::string err = server.process().Stderr();
  EXPECT_TRUE(Contains(err, "\nServer error: context canceled\n")) << err;
  EXPECT_EQ(upstream.stub.requests_to(kTokenPath).size(), 0u);
}

// A call still waiting for the token when the stop comes is a call in flight
// too: once the token arrives its request goes out and its answer comes back.
TEST(HttpFrontE2E, AStopLetsACallWaitingForTheTokenFinish) {
  StubOpenApi stub;
  const std::string token = TokenReply("tok-late", std::time(nullptr) + 7200);
  stub.Reply(kTokenPath, StubReply(token, 200, "", false, 1500));
  stub.Reply(kUserInfoPath, StubReply(R"({"code":0,"msg":"ok","data":{"name":"u"}})"));
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0);
  constexpr int kCalls = 3;
  std::vector<std::future<HttpReply>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return Post(server, kCallUserInfo); }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (stub.requests_to(kTokenPath).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(stub.requests_to(kTokenPath).size(), 1u);
  server.process().Signal(SIGTERM);
  for (auto& call : calls) {
    const HttpReply r = call.get();
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_TRUE(Contains(r.body, R"(\"name\":\"u\")")) << r.body;
    EXPECT_FALSE(Contains(r.body, "isError")) << r.body;
  }
  EXPECT_EQ(server.process().Wait(30000), 0) << server.process().Stderr();
  EXPECT_EQ(stub.requests_to(kUserInfoPath).size(), size_t{kCalls});
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 1u);
}

// A second stop request ends the process at once, with a call still in
// flight (its Open API request sent, the reply slow to come).
TEST(HttpFrontE2E, ASecondStopEndsAtOnce) {
  Upstream upstream;
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(Post(server, kCallUserInfo).status, 200);  // the token held from now on
  upstream.stub.Reply(kUserInfoPath, StubReply(R"({"code":0,"msg":"ok","data":{"name":"late"}})",
                                               200, "", false, 8000));
  upstream.stub.ClearRequests();
  auto call = std::async(std::launch::async, [&] { return Post(server, kCallUserInfo); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (upstream.stub.requests_to(kUserInfoPath).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(upstream.stub.requests_to(kUserInfoPath).size(), 1u);
  server.process().Signal(SIGTERM);
  // Draining: the call holds the process.
  EXPECT_EQ(server.process().Wait(1000), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  server.process().Signal(SIGTERM);
  EXPECT_EQ(server.process().Wait(3000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(call.get().status, 0);  // cut, never answered
}

// --check with --http: one line for the HTTP settings, never a key.
TEST(HttpFrontE2E, CheckNamesTheHttpSettings) {
  TempDir dir;
  const std::string keys = dir.path() + "/keys";
  WriteFile(keys, "secret-key-1\nsecret-key-2\n");
  const struct {
    const char* name;
    std::string address;
    Env more;
    std::string line;
  } cases[] = {
      {"loopback",
       "127.0.0.1:8080",
       {},
       "ok   HTTP settings: http://127.0.0.1:8080/mcp, access loopback only\n"},
      {"keys",
       "[::1]:9000",
       {{"MCP_API_KEYS_FILE", keys}},
       "ok   HTTP settings: http://[::1]:9000/mcp, access bearer keys, 2 keys read\n"},
      {"refused",
       "0.0.0.0:8080",
       {},
       "fail HTTP settings: refusing to serve 0.0.0.0:8080 without access control"},
  };
  for (const auto& c : cases) {
    Env env = LocalEnv(dir.path());
    env["APP_ID"] = "";
    env.insert(c.more.begin(), c.more.end());
    const HttpCheck check = CheckHttp(env, c.address);
    EXPECT_TRUE(check.ended);
    EXPECT_TRUE(Contains(check.out, c.line)) << c.name << ":\n" << check.out;
    EXPECT_FALSE(Contains(check.out, "secret-key")) << check.out;
  }
}

}  // namespace
}  // namespace orvane::testing
