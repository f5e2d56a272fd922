// The built server over pipes: framing, stop requests, a closed output, the
// promise that standard output carries nothing but protocol, and what the
// start-up lines say.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "mcp/server.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

// Writes |line| in pieces of 1 MiB, as a client streams a long message, and
// then |after| (its line feed and whatever follows) in one write.
void Stream(ServerProcess& server, const std::string& line, const std::string& after) {
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t off = 0; off < line.size(); off += kPiece) server.Write(line.substr(off, kPiece));
  server.Write(after);
}

// A ping with id |id| whose line is exactly |bytes| long (the padding is an
// unknown member of "_meta"), so only its length can keep it from a pong.
std::string PingOfLength(int id, size_t bytes) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"ping","params":{"_meta":{"pad":")";
  const std::string tail = R"("}}})";
  line.append(bytes - line.size() - tail.size(), 'x');
  return line + tail;
}

TEST(ProtocolE2E, InitializeOverPipesAndCleanExitAtEndOfInput) {
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  EXPECT_EQ(server.Call(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                        R"("protocolVersion":"2024-11-05","capabilities":{},)"
                        R"("clientInfo":{"name":"t","version":"1"}}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",)"
            R"("capabilities":{"logging":{},"resources":{"subscribe":true,"listChanged":true},)"
            R"("tools":{}},"serverInfo":{"name":"Orvane MCP Server","version":"1.0.0"}}})");
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.DrainStdout(), "");
  const std::string err = server.Stderr();
  EXPECT_TRUE(Contains(err, "start orvane mcp server !\n")) << err;
  EXPECT_FALSE(Contains(err, "Server error")) << err;
  EXPECT_FALSE(Contains(err, "not set")) << err;
}

TEST(ProtocolE2E, IdsAndNumbersAreReadExactly) {
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      // Ids of any size and form come back as they came.
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"\ud83d","method":"ping"})",
       R"({"jsonrpc":"2.0","id":")" + fffd + R"(","result":{}})"},
      // An overlong form (U+0000 in three bytes) is invalid UTF-8: one
      // replacement per byte.
      {"{\"jsonrpc\":\"2.0\",\"id\":\"<\xE0\x80\x80>\",\"method\":\"ping\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\\u003c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\u003e\","
       "\"result\":{}}"},
      // A number beyond the double range where params must hold a double:
      // the params do not fit, and the answer keeps the request's id.
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"video","arguments":{"id":1e400}}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"unparsable tools/call request: json: cannot unmarshal number 1e400 into field CallToolParams.arguments of type float64"}})"},
      // Where nothing reads it, it is ignored.
      {R"({"jsonrpc":"2.0","id":8,"method":"ping","params":{"x":1e400}})",
       R"({"jsonrpc":"2.0","id":8,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"ping","extra":-2e308})",
       R"({"jsonrpc":"2.0","id":9,"result":{}})"},
      // In the envelope itself it cannot be read.
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})"},
      // A NUL byte does not end the line: the text after it makes it more than one value.
      {std::string(kPing) + '\0' + R"({"x":1})", kParseError},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(server.Call(line), answer) << line;
  EXPECT_EQ(server.Call(kPing), kPong);
}

TEST(ProtocolE2E, ClientResponsesGetNoAnswerButNeedTheVersionAndANonNullResult) {
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  const struct {
    const char* line;
    const char* answer;  // nullptr: nothing is written
  } cases[] = {
      // A "result" of any value but null marks a response: it is dropped.
      {R"({"jsonrpc":"2.0","id":3,"result":{"roots":[]}})", nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":0})", nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":false})", nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":""})", nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":[],"method":"ping"})", nullptr},
      // The version is checked first: without it the message is refused.
      {R"({"id":3,"result":null})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"id":3,"result":{}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      // A null "result", like an "error" alone, is a request without a method.
      {R"({"jsonrpc":"2.0","id":3,"result":null})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method  not found"}})"},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"no"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method  not found"}})"},
  };
  int ping_id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    server.Send(c.line);
    if (c.answer != nullptr) {
      EXPECT_EQ(server.ReadLine(), c.answer);
    }
    // The next line out is the answer to the next line in.
    ++ping_id;
    const std::string id = std::to_string(ping_id);
    EXPECT_EQ(server.Call(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
  }
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.DrainStdout(), "");
}

TEST(ProtocolE2E, FramingToleratesCrlfSplitWritesAndLongLines) {
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  // A carriage return before the line feed is white space.
  EXPECT_EQ(server.Call(std::string(kPing) + "\r"), kPong);
  // One message written in pieces is still one line.
  server.Write(R"({"jsonrpc":"2.0",)");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Write(R"("id":2,"method":"ping"})"
               "\n");
  EXPECT_EQ(server.ReadLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // Two messages in one write give two answers in order.
  server.Write(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
               "\n"
               R"({"jsonrpc":"2.0","id":4,"method":"ping"})"
               "\n");
  EXPECT_EQ(server.ReadLine(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  EXPECT_EQ(server.ReadLine(), R"({"jsonrpc":"2.0","id":4,"result":{}})");
  // A line far beyond the read buffer: the id is a 3 MB string.
  const std::string id(3 << 20, 'x');
  EXPECT_EQ(server.Call(R"({"jsonrpc":"2.0","id":")" + id + R"(","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":")" + id + R"(","result":{}})");
  // Garbage and an empty line are parse errors, and serving goes on.
  EXPECT_EQ(server.Call("{not json"), kParseError);
  EXPECT_EQ(server.Call(""), kParseError);
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

TEST(ProtocolE2E, LinesOverTheLimitAreAnsweredOnceAndSkippedInBoundedMemory) {
  const struct {
    const char* name;
    size_t bytes;
    bool served;
  } cases[] = {
      {"exactly at the limit", mcp::kMaxLineBytes, true},
      {"one byte over", mcp::kMaxLineBytes + 1, false},
      {"64 MiB streamed", size_t{64} << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServerProcess server(LocalEnv(dir.path()));
    const std::string line = PingOfLength(5, c.bytes);
    ASSERT_EQ(line.size(), c.bytes);
    // The next line comes right behind the line feed, in the same write.
    Stream(server, line, "\n" + std::string(kPing) + "\n");
    EXPECT_EQ(server.ReadLine(30000),
              c.served ? R"({"jsonrpc":"2.0","id":5,"result":{}})" : kParseError);
    // Exactly one answer for the long line: the next one is the next line's.
    EXPECT_EQ(server.ReadLine(), kPong);
    const long long peak = ProcessStatusKib(server.pid(), "VmHWM") * 1024LL;
    std::printf("[ memory ] %s: peak resident %.1f MiB\n", c.name, peak / 1048576.0);
    ASSERT_GT(peak, 0);
    // A refused line is dropped as it arrives, never held whole; a served
    // one is held by the buffer, the parser and the value, about once each.
    if (kMemoryBoundsApply) {
      EXPECT_LT(peak, c.served ? 96ll << 20 : 40ll << 20);
    }
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.DrainStdout(), "");
  }
}

TEST(ProtocolE2E, TenMebibyteToolCallIsForwardedWhole) {
  StubOpenApi stub;
  stub.ReplyToken("tok");
  const std::string reply = R"({"code":0,"msg":"ok","data":{"task_id":"t1"}})";
  stub.Reply(PathOf("create_audio_task"), StubReply{reply});
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  // A call line of exactly 10 MiB, nearly all of it one string argument.
  const std::string head = R"({"audio_man":"m1","text":{"text":")";
  const std::string tail = R"("}})";
  const size_t frame = CallLine(9, "create_audio_task", "").size();
  const std::string arguments =
      head + std::string((size_t{10} << 20) - frame - head.size() - tail.size(), 'y') + tail;
  const std::string line = CallLine(9, "create_audio_task", arguments.c_str());
  ASSERT_EQ(line.size(), size_t{10} << 20);
  Stream(server, line, "\n");
  EXPECT_EQ(server.ReadLine(30000), TextResult(9, reply));
  const auto sent = stub.requests_to(PathOf("create_audio_task"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, arguments);
  const long long peak = ProcessStatusKib(server.pid(), "VmHWM") * 1024LL;
  std::printf("[ memory ] 10 MiB tools/call: peak resident %.1f MiB\n", peak / 1048576.0);
  // The line, the parser's buffers, the parsed value and the request body,
  // each held about once: no copies of the arguments on the way.
  if (kMemoryBoundsApply) {
    EXPECT_LT(peak, 64ll << 20);
  }
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

TEST(ProtocolE2E, TrailingFragmentWithoutLineFeedIsDropped) {
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  server.Write(kPing);  // no line feed
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.DrainStdout(), "");
}

TEST(ProtocolE2E, InterruptWhileWaitingForInputEndsServing) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    ServerProcess server(LocalEnv(dir.path()));
    EXPECT_EQ(server.Call(kPing), kPong);
    // Let the server get back to waiting for input after the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.Signal(sig);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.DrainStdout(), "");
    const std::string err = server.Stderr();
    const size_t reading = err.find(" Error reading input: context canceled\n");
    const size_t server_error = err.find("Server error: context canceled\n");
    ASSERT_NE(reading, std::string::npos) << err;
    ASSERT_NE(server_error, std::string::npos) << err;
    EXPECT_LT(reading, server_error);
  }
}

TEST(ProtocolE2E, StopDuringAToolCallFinishesTheCallFirst) {
  StubOpenApi stub;
  stub.ReplyToken("tok");
  stub.Reply(PathOf("get_user_info"),
             StubReply{R"({"code":0,"msg":"ok","data":{"name":"n"}})", 200, "", false, 1500});
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  server.Send(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_user_info"}})");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  server.Signal(SIGINT);
  EXPECT_EQ(server.ReadLine(),
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text",)"
            R"("text":"{\"code\":0,\"msg\":\"ok\",\"data\":{\"name\":\"n\"}}"}]}})");
  EXPECT_EQ(server.Wait(), 0);
  const std::string err = server.Stderr();
  EXPECT_TRUE(Contains(err, "Server error: context canceled\n")) << err;
  EXPECT_FALSE(Contains(err, "Error reading input")) << err;
}

TEST(ProtocolE2E, ClosedOutputEndsServingWithoutDyingOfSigpipe) {
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseOutput();
  server.Send(kPing);
  EXPECT_EQ(server.Wait(), 0);
  const std::string err = server.Stderr();
  EXPECT_TRUE(Contains(err,
                       " Error handling message: failed to write response: "
                       "write /dev/stdout: broken pipe\n"))
      << err;
  EXPECT_TRUE(Contains(err,
                       "Server error: failed to write response: "
                       "write /dev/stdout: broken pipe\n"))
      << err;
}

TEST(ProtocolE2E, MissingCredentialsAreNamedOnStandardErrorOnly) {
  struct Case {
    const char* app_id;
    const char* app_secret;
    const char* line;
  };
  const Case cases[] = {
      {"", "s", "APP_ID is not set: tool calls will fail until it is set"},
      {"a", "", "APP_SECRET is not set: tool calls will fail until it is set"},
      {"", "", "APP_ID and APP_SECRET are not set: tool calls will fail until they are set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    auto env = LocalEnv(dir.path());
    env["APP_ID"] = c.app_id;
    env["APP_SECRET"] = c.app_secret;
    ServerProcess server(env);
    EXPECT_EQ(server.Call(kPing), kPong);
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.DrainStdout(), "");
    const std::string err = server.Stderr();
    const size_t start = err.find("start orvane mcp server !\n");
    const size_t help = err.find(c.line);
    ASSERT_NE(start, std::string::npos) << err;
    ASSERT_NE(help, std::string::npos) << err;
    EXPECT_LT(start, help);
  }
}

TEST(ProtocolE2E, ASourceDirThatOthersCanWriteIsNamedAtStart) {
  constexpr char kOpen[] =
      "SOURCE_DIR is not private to this user: other users could replace the token cache";
  const struct {
    const char* name;
    mode_t mode;
    bool via_working_folder;  // SOURCE_DIR unset: the server's working folder
    bool foreign;             // the folder is given to another user (root only)
    const char* why;          // nullptr: no line
  } cases[] = {
      {"private", 0700, false, false, nullptr},
      {"others may read", 0755, false, false, nullptr},
      {"anyone may write", 0777, false, false, "others than its owner can write to it"},
      {"the group may write", 0770, false, false, "others than its owner can write to it"},
      {"another user's", 0700, false, true, "it belongs to another user"},
      {"another user's, anyone may write", 0777, false, true,
       "others than its owner can write to it, and it belongs to another user"},
      {"private working folder", 0700, true, false, nullptr},
      {"working folder anyone may write", 0777, true, false,
       "others than its owner can write to it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), c.mode), 0);
    if (c.foreign && chown(dir.path().c_str(), 65534, 65534) != 0) {
      std::cout << "not checked here (needs root): " << c.name << "\n";
      continue;
    }
    const std::string folder =
        c.via_working_folder ? std::filesystem::canonical(dir.path()).string() : dir.path();
    ServerProcess server(LocalEnv(c.via_working_folder ? "" : dir.path()),
                         c.via_working_folder ? dir.path() : "");
    // The server runs on either way.
    EXPECT_EQ(server.Call(kPing), kPong);
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);
    const std::string err = server.Stderr();
    const size_t line = err.find(kOpen);
    if (c.why == nullptr) {
      EXPECT_EQ(line, std::string::npos) << err;
      continue;
    }
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_LT(err.find("start orvane mcp server !\n"), line) << err;
    const std::string named =
        std::string(kOpen) + " folder=\"" + folder + "\" why=\"" + c.why + "\"\n";
    EXPECT_EQ(err.compare(line, named.size(), named), 0) << err;
    EXPECT_EQ(err.find(kOpen, line + 1), std::string::npos) << "said twice: " << err;
  }
}

}  // namespace
}  // namespace orvane::testing
