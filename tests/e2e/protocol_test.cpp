// The built server over pipes: framing, stop requests, a closed output and
// the promise that standard output carries nothing but protocol.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr char kPong[] = R"({"jsonrpc":"2.0","id":1,"result":{}})";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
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
  EXPECT_EQ(server.Call("{not json"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(server.Call(""),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(server.Call(kPing), kPong);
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
  stub.Reply("/open/v1/user_info",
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

}  // namespace
}  // namespace orvane::testing
