// The Open API client through the built server: what goes out on the wire,
// how each kind of reply comes back, transport failures and their log lines.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brotli.h"
#include "e2e/http_expect.h"
#include "json/reader.h"
#include "json/writer.h"
#include "openapi/envelope.h"
#include "support/endpoints.h"
#include "support/json_text.h"
#include "support/mcp_lines.h"
#include "support/raw_peer.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

// Drives the built server over JSON-RPC lines while a local HTTP stub or a raw socket peer plays
// the Open API, then compares the recorded requests, the answers and the log lines. The fixture
// serves the tests that need a working stub: it offers a token, the test sets the reply for a
// tool's path, and a call makes the server fetch it. The two HttpFailureE2E tests start their own
// server, because the port must be empty at first or held by a RawPeer. Calls carry rising ids, so
// a leftover answer cannot pass for the current one.
class HttpE2E : public ::testing::Test {
 protected:
  HttpE2E() : server(LocalEnv(dir.path())) { stub.ReplyToken("tok-1"); }
  ~HttpE2E() override {
    // The server is ended here, while the stub and the folder still exist: members are destroyed
    // only after this body.
    server.CloseInput();
    server.Wait();
  }

  // Members are built in this order, so the stub is up and the folder exists before the server
  // starts. The server's environment uses dir.path(), so dir must stay above server.
  StubOpenApi stub;
  TempDir dir;
  ServerProcess server;
};

TEST_F(HttpE2E, RequestsCarryBodyQueryAndHeadersAsBuilt) {
  const struct {
    const char* tool;
    const char* arguments;
    // Query keys are sorted and values percent-encoded, so "a&b=c#d e中" becomes
    // a%26b%3Dc%23d%20e%E4%B8%AD. A null stays as "nil=", an empty string is left out, and 1e21 is
    // written with all its digits. The "?" remains when no parameter is left.
    const char* after_path;  // what follows the tool's path in the request target
    const char* body;
  } cases[] = {
      {"create_audio_task",
       R"({"text":"<b>&中文","big":9007199254740993,"x":1e21,"y":1.0,"z":null,)"
       R"("n":{"b":1,"a":[]}})",
       "",
       R"({"big":9007199254740993,"n":{"a":[],"b":1},"text":"\u003cb\u003e\u0026中文",)"
       R"("x":1e+21,"y":1,"z":null})"},
      {"create_audio_task", "{}", "", "{}"},
      {"get_customised_audio",
       R"({"q":"a&b=c#d e中","empty":"","nil":null,"big":12345678901234567890,)"
       R"("x":1e21,"neg":-1.5,"t":true})",
       "?big=12345678901234567890&neg=-1.5&nil=&"
       "q=a%26b%3Dc%23d%20e%E4%B8%AD&t=true&x=1000000000000000000000",
       ""},
      {"get_customised_audio", R"({"empty":""})", "?", ""},
      {"get_user_info", nullptr, "?", ""},
  };
  int id = 0;
  for (const auto& c : cases) {
    // Some tools appear in several cases, so the arguments name the case; the tool's name stands
    // in when they are null.
    SCOPED_TRACE(c.arguments ? c.arguments : c.tool);
    const ForwardingEndpoint& endpoint = EndpointOf(c.tool);
    const std::string reply = R"({"code":0,"msg":"ok","data":null})";
    stub.Reply(endpoint.path, StubReply{reply});
    // Two of the paths are used by more than one case; without this the count of one request would
    // include the earlier ones.
    stub.ClearRequests();
    ++id;
    ASSERT_EQ(server.Call(CallLine(id, c.tool, c.arguments)), TextResult(id, reply));
    const auto seen = stub.requests_to(endpoint.path);
    ASSERT_EQ(seen.size(), 1u);
    const RecordedRequest& r = seen[0];
    EXPECT_EQ(r.method, endpoint.method);
    const bool post = std::string(endpoint.method) == "POST";
    // The target is compared as it went over the wire, still encoded, so a change in escaping or
    // key order shows up here.
    EXPECT_EQ(r.target, std::string(endpoint.path) + c.after_path);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "<none>",
              post ? "application/json" : "<none>");
    EXPECT_EQ(r.headers.count("access_token") ? r.headers.at("access_token") : "<none>", "tok-1");
    // No encoding is offered that the client would have to undo.
    EXPECT_EQ(r.headers.count("accept-encoding"), 0u);
  }
}

TEST_F(HttpE2E, RepliesAreDecodedCheckedAndLogged) {
  const std::string path = PathOf("get_user_info");
  const std::string url = std::string(kBase) + path + "?";
  const std::string big = R"({"code":0,"msg":")" + std::string(200000, 'x') + R"("})";
  const std::string refused = R"({"code":10001,"msg":"余额不足","data":"x"})";
  const std::string html = "<html><body>502 Bad Gateway</body></html>";
  const std::string compressed = mock::BrotliCompress(big).value();

  // A whole Brotli stream: one uncompressed meta-block holding a successful
  // envelope. Decoded, the call succeeds; read as sent, the reader stops at
  // the stream's first byte (0x8B, not UTF-8, read as U+FFFD).
  const std::string small_stream =
      "\x8B\x0C\x80"
      R"({"code":0,"msg":"decoded"})"
      "\x03";
  // U+FFFD is EF BF BD in UTF-8. The parser takes EF for the start of a byte order mark and fails
  // on BF, where BB has to follow, hence column 2 and the two bytes at the end.
  const std::string stream_error =
      "invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid "
      "BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBF'";

  enum class Log { kNone, kRequestFailed, kUnparsable, kApiError };
  struct Case {
    const char* name;
    StubReply reply;
    // The envelope decides this, not the HTTP status: code 0 sent with status 503 is a result,
    // while code 10001 with status 500 is an error.
    bool ok;            // a text result holding the (decoded) reply body
    std::string error;  // the error message, or a part of it when !exact; for a
                        // result, its text when that is not the body as sent
    bool exact;
    Log log;            // the one log line written
    // False for bodies that are not JSON; a body that parses but has the wrong shape is logged
    // with its URL.
    bool log_url;       // whether it has the url field
    bool log_response;  // whether it has the response field
  };
  const Case cases[] = {
      {"brotli", {big, 200, "", true}, true, "", true, Log::kNone, false, false},
      {"status ignored", {R"({"code":0})", 503}, true, "", true, Log::kNone, false, false},
      {"empty envelope", {"{}"}, true, "", true, Log::kNone, false, false},
      {"refusal with status 500",
       {refused, 500},
       false,
       "余额不足",
       true,
       Log::kApiError,
       true,
       true},
      {"refusal with empty message",
       {R"({"code":5,"msg":""})"},
       false,
       "",
       true,
       Log::kApiError,
       true,
       true},
      {"small brotli stream",
       {small_stream, 200, "br"},
       true,
       R"({"code":0,"msg":"decoded"})",
       true,
       Log::kNone,
       false,
       false},
      {"html page",
       {html},
       false,
       "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '<'",
       true,
       Log::kUnparsable,
       false,
       true},
      {"payload of the wrong shape",
       {R"({"code":0,"data":[]})"},
       false,
       "GetUserInfoData",
       false,
       Log::kUnparsable,
       true,
       true},
      // Only a first Content-Encoding of exactly "br" is decoded.
      {"upper-case BR",
       {small_stream, 200, "BR"},
       false,
       stream_error,
       true,
       Log::kUnparsable,
       false,
       true},
      {"br then gzip",
       {small_stream, 200, "br, gzip"},
       false,
       stream_error,
       true,
       Log::kUnparsable,
       false,
       true},
      {"corrupt brotli",
       {"this is not a Brotli stream", 200, "br"},
       false,
       "GET \"" + url + "\": corrupt Brotli body: ",
       false,
       Log::kRequestFailed,
       true,
       false},
      {"truncated brotli",
       {compressed.substr(0, compressed.size() / 2), 200, "br"},
       false,
       "GET \"" + url + "\": truncated Brotli body",
       true,
       Log::kRequestFailed,
       true,
       false},
  };

  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.Reply(path, c.reply);
    // Taken before the call, so that only what the server logs from here on is judged for this
    // case.
    const size_t log_start = server.Stderr().size();
    ++id;
    const std::string answer = server.Call(CallLine(id, "get_user_info", nullptr));
    const std::string body = c.reply.brotli ? big : c.reply.body;
    std::string message;
    if (c.ok) {
      // An empty error means the text equals the body. The small Brotli stream fills it in,
      // because its body is sent compressed and the text must be the decoded envelope.
      EXPECT_EQ(answer, TextResult(id, c.error.empty() ? body : c.error));
    } else if (c.exact) {
      EXPECT_EQ(answer, ErrorAnswer(id, c.error));
      message = c.error;
    } else {
      // The open-ended part of the message is taken from the answer and must then appear unchanged
      // in the log line.
      message = ErrorMessage(answer).value_or("<no error>");
      EXPECT_NE(message.find(c.error), std::string::npos) << answer;
    }

    const std::string log = server.Stderr().substr(log_start);
    std::vector<std::string> lines;
    // All three messages are searched, so a line of the wrong kind or a second line also breaks
    // the expected count.
    for (const char* m : {kRequestFailed, kUnparsable, kApiError}) {
      for (auto& l : LogLines(log, m)) lines.push_back(l);
    }
    if (c.log == Log::kNone) {
      EXPECT_TRUE(lines.empty()) << log;
      continue;
    }
    // LogText writes the fields in the order given, so url, error, response is part of what is
    // checked.
    std::vector<std::pair<std::string, std::string>> fields;
    if (c.log_url) fields.emplace_back("url", url);
    fields.emplace_back("error", message);
    // The response is logged as received: for the "BR" and "br, gzip" cases that is the undecoded
    // stream.
    if (c.log_response) fields.emplace_back("response", body);
    const char* log_message = c.log == Log::kRequestFailed ? kRequestFailed
                              : c.log == Log::kApiError    ? kApiError
                                                           : kUnparsable;
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0], LogText(log_message, fields));
  }
}

TEST_F(HttpE2E, ConsecutiveCallsReuseOneConnection) {
  const std::string reply = R"({"code":0,"msg":"ok"})";
  stub.Reply(PathOf("get_user_info"), StubReply{reply});
  for (int id = 1; id <= 3; ++id) {
    ASSERT_EQ(server.Call(CallLine(id, "get_user_info", nullptr)), TextResult(id, reply));
  }
  const auto seen = stub.requests();
  // A lower bound, because the list also holds requests other than the three calls, such as the
  // one for the token.
  ASSERT_GE(seen.size(), 3u);
  for (const RecordedRequest& r : seen) {
    // A new connection would come from another client port, so equal ports mean that all requests,
    // whatever their path, shared one.
    EXPECT_EQ(r.remote_port, seen[0].remote_port) << r.target;
  }
}

TEST(HttpFailureE2E, RefusedConnectionFailsTheCallAndServingGoesOn) {
  TempDir dir;
  // Started without a stub, so that connections to the port are refused; the fixture would already
  // be listening.
  ServerProcess server(LocalEnv(dir.path()));
  // Nothing listens yet: the token request, the first of every call, fails.
  const std::string answer = server.Call(CallLine(1, "get_user_info", nullptr));
  Json doc;
  // ParseInto returns an error, or nullopt when the text was parsed.
  ASSERT_EQ(orvane::testing::ParseInto(answer, &doc), std::nullopt) << answer;
  // A failed token request gives a result with isError set, whereas a failure of the API call
  // itself is a JSON-RPC error.
  ASSERT_TRUE(doc["result"].value("isError", false)) << answer;
  const std::string text = doc["result"]["content"][0].value("text", "");
  const std::string url = std::string(kBase) + kTokenPath;
  // Only the method and URL are fixed; the rest is the transport's own text, which the log line
  // below must repeat in full.
  EXPECT_EQ(text.rfind("POST \"" + url + "\": ", 0), 0u) << text;
  const auto lines = LogLines(server.Stderr(), kRequestFailed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], LogText(kRequestFailed, {{"url", url}, {"error", text}}));

  // The stub appears while the same server keeps running, so the next call shows that the earlier
  // failure is not remembered.
  StubOpenApi stub;
  stub.ReplyToken("tok-2");
  const std::string reply = R"({"code":0,"msg":"ok"})";
  stub.Reply(PathOf("get_user_info"), StubReply{reply});
  EXPECT_EQ(server.Call(CallLine(2, "get_user_info", nullptr)), TextResult(2, reply));
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

// The slow one: a reply that never comes ends the call after 30 seconds,
// counted over the whole exchange. A raw peer answers the token request and
// the first call; the second call is redirected after 2 seconds to a
// connection that is accepted but never read nor answered.
TEST(HttpFailureE2E, SlowNoAnswerWithinThirtySecondsFailsTheCall) {
  const std::string reply = R"({"code":0,"msg":"ok"})";
  const std::string token = R"({"code":0,"msg":"success","data":{"access_token":"tok-1",)"
                            R"("expire_in":4102444800}})";
  // The head must end with a line break, since Content-Length follows directly. "Connection:
  // close" puts each answered exchange on its own connection, which makes the connection count
  // below predictable.
  auto whole = [](const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  enum class Mode { kAnswer, kRedirectLate, kSilent };
  // Atomic because the peer's handler reads and changes it while the test's own thread waits
  // inside Call.
  std::atomic<Mode> mode{Mode::kAnswer};
  RawPeer peer(8012, [&](int fd) {
    if (mode.load() == Mode::kSilent) return false;  // held open, never read
    const std::string request = ReadHttpRequest(fd);
    // Tested before the redirect mode, so a token request gets its token even while that mode is
    // set.
    if (request.find(kTokenPath) != std::string::npos) {
      WriteAll(fd, whole("HTTP/1.1 200 OK\r\n", token));
    } else if (mode.load() == Mode::kRedirectLate) {
      // These 2 seconds tell one limit over the whole exchange from a limit per request: the
      // latter would end the call after about 32 seconds, above the upper bound of 31.5.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // Must change before the redirect is written: the client may connect again as soon as it has
      // read it, and that connection has to find the silent mode.
      mode = Mode::kSilent;
      WriteAll(fd, whole("HTTP/1.1 302 Found\r\nLocation: /open/v1/silent\r\n", ""));
    } else {
      WriteAll(fd, whole("HTTP/1.1 200 OK\r\n", reply));
    }
    return true;
  });
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  ASSERT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)), TextResult(1, reply));

  mode = Mode::kRedirectLate;
  const auto start = std::chrono::steady_clock::now();
  // The wait of 45 seconds lies well above the server's 30, so it is the server that ends the call
  // and an answer can be checked.
  const std::string answer = server.Call(CallLine(2, "get_user_info", nullptr), 45000);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(29500));
  EXPECT_LE(waited, std::chrono::milliseconds(31500));
  const int connections = peer.connections();
  EXPECT_EQ(connections, 4);  // token, first call, the late redirect, the silent one
  // The error and the log name the URL first asked for, although the time ran out on the
  // redirected request.
  const std::string url = std::string(kBase) + PathOf("get_user_info") + "?";
  const auto message = ErrorMessage(answer);
  ASSERT_TRUE(message.has_value()) << answer;
  EXPECT_EQ(message->rfind("GET \"" + url + "\": ", 0), 0u) << *message;
  EXPECT_NE(message->find("timed out"), std::string::npos) << *message;
  const auto lines = LogLines(server.Stderr(), kRequestFailed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], LogText(kRequestFailed, {{"url", url}, {"error", *message}}));

  // The next call is served normally.
  mode = Mode::kAnswer;
  // The server has given up the silent exchange and the peer answers again, so one timed-out call
  // does not block the ones after it.
  EXPECT_EQ(server.Call(CallLine(3, "get_user_info", nullptr)), TextResult(3, reply));
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace orvane::testing
