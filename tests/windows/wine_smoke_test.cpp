// The Windows x64 build run under wine64, over pipes, against the stub Open
// API on 127.0.0.1:8012: the protocol, a tool call's token step, a Brotli
// reply, a refused redirect and both ways of ending. Wine 8's bcrypt lacks
// AES with a 24-byte key, which seals the token cache: there the token step
// fails with the cipher's error, never a crash. Real Windows passes it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_expect.h"
#include "openapi/token_cache.h"
#include "support/child_process.h"
#include "support/endpoints.h"
#include "support/json_text.h"
#include "support/mcp_lines.h"
#include "support/raw_peer.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kLoader[] = ORVANE_WINE_LOADER;  // /usr/lib/wine/wine64
constexpr char kExe[] = ORVANE_WINE_EXE;        // the x64 build
constexpr char kPrefix[] = ORVANE_WINE_PREFIX;  // this build's own Wine prefix

// The start of the error of a token cache that cannot be sealed or opened
// because the cipher cannot be set up; the same start followed by
// kKeyNotDerived is a failed HMAC-SHA256, which every Windows has.
constexpr char kCipherFailed[] = "创建 AES cipher 失败：";
constexpr char kKeyNotDerived[] = "cannot derive the key";
constexpr char kUserInfo[] = R"({"code":0,"msg":"ok","data":{"name":"wine"}})";
constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
constexpr char kInitialized[] =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",)"
    R"("capabilities":{"logging":{},"resources":{"subscribe":true,"listChanged":true},)"
    R"("tools":{}},"serverInfo":{"name":"Orvane MCP Server","version":"1.0.0"}}})";
// How long an answer or an exit under Wine may take; the first answer also
// waits for Wine to start the program.
constexpr int kWineTimeoutMs = 30000;

long long MsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// What every Wine process of these tests gets: the private prefix, no debug
// channels, and no offer to install Wine's .NET or HTML engines.
std::map<std::string, std::string> WineEnv() {
  return {{"WINEPREFIX", kPrefix}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

std::string WineServerBinary() {
  return (std::filesystem::path(kLoader).parent_path() / "wineserver").string();
}

// Runs a Wine tool to its end with the prefix's environment; its exit
// status, or nullopt when it does not end within |timeout_ms|.
std::optional<int> RunToEnd(const std::string& program, const std::vector<std::string>& args,
                            int timeout_ms) {
  ChildOptions options;
  options.args = args;
  options.env = WineEnv();
  options.stderr_path = "/dev/null";
  ChildProcess tool(program, options);
  tool.CloseInput();
  return tool.Wait(timeout_ms);
}

// Creates the prefix when it is missing (Wine's slow first start) and keeps
// one Wine server and Wine's services running for all the tests: started by
// a test's program, they would inherit its standard error and hold it open
// after the program ended.
class WineSession : public ::testing::Environment {
 public:
  void SetUp() override {
    // A server left running by an earlier run that was cut short goes first.
    RunToEnd(WineServerBinary(), {"--kill"}, 30000);
    if (!std::filesystem::exists(std::string(kPrefix) + "/system.reg")) {
      const auto start = SteadyClock::now();
      ASSERT_EQ(RunToEnd(kLoader, {"wineboot", "--init"}, 180000), 0)
          << "cannot create the Wine prefix " << kPrefix;
      ASSERT_EQ(RunToEnd(WineServerBinary(), {"--wait"}, 60000), 0);
      std::cout << "wine: prefix created in " << MsSince(start) << " ms\n";
    }
    ASSERT_EQ(RunToEnd(WineServerBinary(), {"--persistent"}, 30000), 0)
        << "cannot start the Wine server";
    // The first program also starts Wine's own background services, which
    // would hold that program's standard error open: a program of Wine's
    // starts them here.
    ASSERT_EQ(RunToEnd(kLoader, {"cmd", "/c", "exit"}, 60000), 0) << "cannot start Wine's services";
  }
  void TearDown() override { RunToEnd(WineServerBinary(), {"--kill"}, 30000); }
};

[[maybe_unused]] ::testing::Environment* const kWineSession =
    ::testing::AddGlobalTestEnvironment(new WineSession);

// The .exe under wine64 as an MCP client runs the server: ENV=local, the
// test's credentials and |source_dir| as SOURCE_DIR.
class ServerUnderWine : public ChildProcess {
 public:
  explicit ServerUnderWine(const std::string& source_dir)
      : ChildProcess(kLoader, Options(source_dir)), started_(SteadyClock::now()) {}

  // Sends initialize and checks the answer, the first one: it also waits for
  // Wine to start the program. Prints how long that took.
  void Initialize() {
    EXPECT_EQ(Call(kInitialize, kWineTimeoutMs), kInitialized);
    std::cout << "wine: initialize answered " << MsSince(started_) << " ms after the start\n";
    Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  // Closes standard input and expects the server to end with status 0.
  void ExpectCleanEndOfInput() {
    CloseInput();
    EXPECT_EQ(Wait(kWineTimeoutMs), 0);
    EXPECT_EQ(DrainStdout(), "");
  }

 private:
  static ChildOptions Options(const std::string& source_dir) {
    ChildOptions options;
    options.args = {kExe};
    options.env = LocalEnv(source_dir);
    for (const auto& [name, value] : WineEnv()) (*options.env)[name] = value;
    return options;
  }

  SteadyClock::time_point started_;
};

// The text of a failed tool result ("isError"), or nullopt when |answer| to
// request |id| is anything else.
std::optional<std::string> FailedResultText(const std::string& answer, int id) {
  Json doc;
  if (ParseInto(answer, &doc) || doc.value("id", -1) != id || !doc.contains("result")) {
    return std::nullopt;
  }
  const Json& result = doc["result"];
  if (!result.is_object() || !result.value("isError", false) || !result.contains("content") ||
      !result["content"].is_array() || result["content"].empty()) {
    return std::nullopt;
  }
  return result["content"][0].value("text", "");
}

// Where |answer| first parts from |expected|, with a little of each from
// there: a long answer is not printed whole.
std::string FirstDifference(const std::string& answer, const std::string& expected) {
  size_t at = 0;
  while (at < answer.size() && at < expected.size() && answer[at] == expected[at]) ++at;
  if (at == answer.size() && at == expected.size()) return "equal";
  // Control characters as \xNN, so a stray CR shows.
  const auto shown = [at](const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text.substr(std::min(at, text.size()), 40)) {
      const auto byte = static_cast<unsigned char>(ch);
      if (byte < 0x20) {
        out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
      } else {
        out += ch;
      }
    }
    return out;
  };
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(answer.size()) +
         ": answered \"" + shown(answer) + "\", expected \"" + shown(expected) + "\"";
}

std::string GoldenToolsList() {
  std::string text = ReadFile(ORVANE_TOOLS_LIST_FILE);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(WineSmoke, InitializeToolsListAndEndOfInput) {
  const std::string golden = GoldenToolsList();
  ASSERT_FALSE(golden.empty()) << "cannot read " << ORVANE_TOOLS_LIST_FILE;
  TempDir dir;
  ServerUnderWine server(dir.path());
  server.Initialize();
  // Byte for byte what the Linux build answers: no line feed turned into
  // CR LF, no text in another code page.
  const std::string listed = server.Call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_TRUE(listed == golden) << FirstDifference(listed, golden);
  EXPECT_EQ(server.Call(kPing), kPong);
  server.ExpectCleanEndOfInput();
  const std::string err = server.Stderr();
  EXPECT_TRUE(Contains(err, "start orvane mcp server !\n")) << err;
  EXPECT_FALSE(Contains(err, "\r")) << err;
  EXPECT_FALSE(Contains(err, "Server error")) << err;
}

// A forwarding call needs a token: fetched (from a plain or a Brotli reply)
// or read from a cache file that the Linux build sealed. Exactly one of two
// outcomes: the call passes with that token, or the token step fails with
// the cipher's error and nothing reaches the endpoint. Either way the server
// goes on serving and ends cleanly.
TEST(WineSmoke, ForwardingCallPassesOrNamesTheMissingCipher) {
  constexpr long long kFarFuture = 4102444800;  // 2100-01-01
  const auto& endpoint = EndpointOf("get_user_info");
  const struct {
    const char* name;
    const char* token;  // the token the call must carry when it passes
    // Scripts the token endpoint and prepares the cache folder.
    std::function<void(StubOpenApi&, const std::string& dir)> arrange;
    size_t token_requests;  // requests the token endpoint gets either way
  } cases[] = {
      {"token fetched", "tok-plain",
       [](StubOpenApi& stub, const std::string&) { stub.ReplyToken("tok-plain"); }, 1},
      // The token reply is decoded before the cache is sealed: both outcomes
      // prove the Brotli body was read.
      {"token fetched in a Brotli reply", "tok-br",
       [](StubOpenApi& stub, const std::string&) {
         stub.Reply(kTokenPath, StubReply(TokenReply("tok-br", kFarFuture), 200, "", true));
       },
       1},
      {"token read from a cache sealed by the Linux build", "tok-linux",
       [](StubOpenApi& stub, const std::string& dir) {
         stub.Reply(kTokenPath, StubReply(R"({"code":500,"msg":"not asked"})", 500));
         namespace cache = openapi::token_cache;
         const auto env = LocalEnv(dir);
         const auto key = cache::DeriveKey(env.at("APP_ID"), env.at("APP_SECRET"));
         ASSERT_TRUE(key.has_value());
         ASSERT_TRUE(cache::Save(cache::CachePath(dir), *key, TokenReply("tok-linux", kFarFuture)));
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubOpenApi stub;
    stub.Reply(endpoint.path, StubReply(kUserInfo));
    TempDir dir;
    c.arrange(stub, dir.path());
    ServerUnderWine server(dir.path());
    server.Initialize();
    const std::string answer = server.Call(CallLine(2, endpoint.tool, nullptr), kWineTimeoutMs);

    const auto forwarded = stub.requests_to(endpoint.path);
    const bool passed = answer == TextResult(2, kUserInfo) && forwarded.size() == 1 &&
                        forwarded[0].headers.count("access_token") == 1 &&
                        forwarded[0].headers.at("access_token") == c.token;
    const std::optional<std::string> failure = FailedResultText(answer, 2);
    const bool cipher_missing = failure && failure->rfind(kCipherFailed, 0) == 0 &&
                                failure->size() > sizeof kCipherFailed - 1 &&
                                !Contains(*failure, kKeyNotDerived) && forwarded.empty();
    EXPECT_EQ(int{passed} + int{cipher_missing}, 1) << answer;
    std::cout << "wine: " << c.name << ": "
              << (passed           ? "passed"
                  : cipher_missing ? "refused: " + *failure
                                   : "neither")
              << "\n";
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), c.token_requests);

    EXPECT_EQ(server.Call(kPing), kPong);
    server.ExpectCleanEndOfInput();
    const std::string err = server.Stderr();
    EXPECT_FALSE(Contains(err, "test-secret")) << err;
    EXPECT_FALSE(Contains(err, c.token)) << err;
  }
}

// The token request carries the app secret: its redirect to another origin
// is refused before anything reaches that origin, with the same error and
// log line as on Linux.
TEST(WineSmoke, RedirectToAnotherOriginIsRefused) {
  RawPeer other(8013, [](int fd) {
    ReadHttpRequest(fd);
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    return true;
  });
  StubOpenApi stub;
  const std::string url = std::string(kBase) + kTokenPath;
  const std::string target = std::string("http://127.0.0.1:8013") + kTokenPath;
  StubReply redirect(R"({"code":0,"msg":"not this one"})", 307);
  redirect.headers.emplace_back("Location", target);
  stub.Reply(kTokenPath, redirect);
  TempDir dir;
  ServerUnderWine server(dir.path());
  server.Initialize();
  const std::string message = "POST \"" + url + "\": redirect to another origin refused: " + target;
  const std::string answer = server.Call(CallLine(2, "get_user_info", nullptr), kWineTimeoutMs);
  EXPECT_EQ(FailedResultText(answer, 2), message) << answer;
  EXPECT_EQ(other.connections(), 0);
  server.ExpectCleanEndOfInput();
  const auto lines = LogLines(server.Stderr(), kRequestFailed);
  ASSERT_EQ(lines.size(), 1u) << server.Stderr();
  EXPECT_EQ(lines[0], LogText(kRequestFailed, {{"url", url}, {"error", message}}));
}

// SIGINT to the Wine process reaches the program as Ctrl+C: the wait for
// input is abandoned, both stop lines are logged, and the exit status is 0.
TEST(WineSmoke, CtrlCWhileWaitingForInputEndsServing) {
  TempDir dir;
  ServerUnderWine server(dir.path());
  server.Initialize();
  EXPECT_EQ(server.Call(kPing), kPong);
  // Let the server get back to waiting for input after the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto signalled = SteadyClock::now();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(kWineTimeoutMs), 0);
  std::cout << "wine: Ctrl+C to exit " << MsSince(signalled) << " ms\n";
  EXPECT_EQ(server.DrainStdout(), "");
  const std::string err = server.Stderr();
  const size_t reading = err.find(" Error reading input: context canceled\n");
  const size_t server_error = err.find("Server error: context canceled\n");
  ASSERT_NE(reading, std::string::npos) << err;
  ASSERT_NE(server_error, std::string::npos) << err;
  EXPECT_LT(reading, server_error);
}

// The command line and --check are the same code on Windows: --version, and
// --check without credentials, which looks at the folder, sends nothing and
// exits 1.
TEST(WineSmoke, VersionAndCheckWithoutCredentials) {
  TempDir dir;
  auto run = [&](const std::vector<std::string>& args, std::string* out) {
    ChildOptions options;
    options.args = {kExe};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = WineEnv();
    (*options.env)["ENV"] = "local";
    (*options.env)["SOURCE_DIR"] = dir.path();
    ChildProcess program(kLoader, options);
    program.CloseInput();
    const std::optional<int> status = program.Wait(kWineTimeoutMs);
    *out = program.DrainStdout();
    return status;
  };
  std::string out;
  EXPECT_EQ(run({"--version"}, &out), 0);
  EXPECT_EQ(out, "orvane-mcp-server 1.0.0\n");
  EXPECT_EQ(run({"--check"}, &out), 1);
  EXPECT_TRUE(Contains(out, "fail settings: APP_ID is not set: ")) << out;
  EXPECT_TRUE(Contains(out, "ok   SOURCE_DIR: ")) << out;
  EXPECT_TRUE(Contains(out, "warn Open API: skipped: ")) << out;
  EXPECT_FALSE(Contains(out, "\r")) << out;
}

}  // namespace
}  // namespace orvane::testing
