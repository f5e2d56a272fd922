// What a person setting the server up meets first: the command line,
// --check against the stub, the secret kept in a file, and the start-up
// line for a SOURCE_DIR that cannot hold the token cache.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_expect.h"
#include "support/child_process.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/raw_peer.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

using Env = std::map<std::string, std::string>;

constexpr char kSecret[] = "test-secret";
constexpr char kToken[] = "tok-first-run";

// One run of the binary with |args| and |env|, its input closed at once.
struct Outcome {
  // Compared directly with an int in the tests, so an outcome without a status fails the
  // comparison and cannot pass for 0.
  std::optional<int> status;
  std::string out;
  std::string err;
};
Outcome RunOnce(const std::vector<std::string>& args, const Env& env) {
  ServerProcess process(env, "", args);
  // Must come before the wait: a run that starts serving ends on end of input, and with the input
  // open it would use up the whole wait.
  process.CloseInput();
  Outcome outcome;
  outcome.status = process.Wait(30000);
  outcome.out = process.DrainStdout();
  outcome.err = process.Stderr();
  return outcome;
}

// The lines of |text| that start with |word| and a blank.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& word) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is kept as well; start then becomes text.size() + 1 and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The search is pinned to position 0, so a word further along the line does not count. The
    // added blank makes "fail" match "fail settings: ..." but not "failed ...".
    if (line.rfind(word + " ", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a server started next reads it.
  std::ofstream(path, std::ios::binary) << content;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // A stat error of whatever kind counts as absent, and a folder counts as present just as a file
  // does.
  return stat(path.c_str(), &st) == 0;
}

TEST(CommandLineE2E, VersionHelpAndUnknownArguments) {
  TempDir dir;
  const Env env = LocalEnv(dir.path());
  const Outcome version = RunOnce({"--version"}, env);
  EXPECT_EQ(version.status, 0);
  // Only the first line is fixed. Without a newline, find returns npos and the whole output is
  // compared.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "orvane-mcp-server 1.0.0");

  const Outcome help = RunOnce({"--help"}, env);
  EXPECT_EQ(help.status, 0);
  for (const char* named : {"--check", "--version", "--help", "ENV", "APP_ID", "APP_SECRET",
                            "APP_SECRET_FILE", "SOURCE_DIR"}) {
    EXPECT_TRUE(Contains(help.out, named)) << named;
  }

  // In each list the last argument is the unknown one. With --check --extra the empty stdout also
  // shows that the check did not begin before all arguments were accepted.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--check", "--extra"}, {"serve"}}) {
    const Outcome unknown = RunOnce(args, env);
    // Status 2 keeps a wrong command line apart from a failed check, which ends with 1.
    EXPECT_EQ(unknown.status, 2) << args.back();
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              "orvane-mcp-server: unknown argument \"" + args.back() + "\" (see --help)\n");
  }
  // No option: the MCP server, as clients start it.
  ServerProcess server(env);
  EXPECT_EQ(server.Call(kPing), kPong);
}

// --check against the stub: what it reports, its exit status, and what it
// sent. Each case starts from a fresh folder and stub.
TEST(CheckE2E, ReportsEachSetUp) {
  struct Case {
    const char* name;
    std::function<void(Env&, const std::string& dir, StubOpenApi&)> arrange;
    int status;
    std::vector<std::string> expected;  // in stdout, each
    size_t token_requests;
    size_t call_requests;
    bool cache_saved;
    std::vector<std::string> absent = {};  // in stdout, none
  };
  // Texts from outside that try to forge report lines: a cursor moved up, a
  // line erased, a carriage return, a line feed and a fake verdict, then
  // hidden text.
  const std::string forged = "\x1b[1A\x1b[2K\rgone\nok   Open API token: forged\x1b[8m";
  const std::string user_info = EndpointOf("get_user_info").path;
  const Case cases[] = {
      {"all good, no cache",
       [](Env&, const std::string&, StubOpenApi&) {},
       0,
       {"ok   token cache: absent", "ok   Open API token: a new token was obtained and saved in ",
        "ok   Open API call: get_user_info answered in "},
       1,
       1,
       true},
      {"a valid cache",
       [](Env& env, const std::string&, StubOpenApi&) {
         // A first run saves the token; the case's own run reads it.
         ASSERT_EQ(RunOnce({"--check"}, env).status, 0);
       },
       0,
       {"ok   token cache: valid for these credentials until ", "the cached token is used"},
       1,
       2,
       true},
      {"a refused token",
       [](Env&, const std::string&, StubOpenApi& stub) {
         stub.Reply(kTokenPath, StubReply(R"({"code":40002,"msg":"invalid app_id or secret"})"));
       },
       1,
       {"fail Open API token: refused by the Open API (code 40002, msg \"invalid app_id or "
        "secret\"): check APP_ID"},
       1,
       0,
       false},
      {"a dropped connection",
       [](Env&, const std::string&, StubOpenApi&) {},
       1,
       {"fail Open API token: POST \"http://127.0.0.1:8012" + std::string(kTokenPath) + "\": ",
        ": check the network"},
       0,
       0,
       false},
      {"a missing folder",
       [](Env& env, const std::string& dir, StubOpenApi&) { env["SOURCE_DIR"] = dir + "/missing"; },
       1,
       {"fail SOURCE_DIR: ", "/missing does not exist", "warn Open API: skipped"},
       0,
       0,
       false},
      {"no APP_ID",
       [](Env& env, const std::string&, StubOpenApi&) { env.erase("APP_ID"); },
       1,
       {"fail settings: APP_ID is not set", "warn Open API: skipped"},
       0,
       0,
       false},
      {"a secret file that cannot be read",
       [](Env& env, const std::string& dir, StubOpenApi&) {
         env.erase("APP_SECRET");
         env["APP_SECRET_FILE"] = dir;  // a folder: no regular file to read
       },
       1,
       {"fail settings: APP_SECRET_FILE cannot be read: ", "warn Open API: skipped"},
       0,
       0,
       false,
       {"the secret comes from", "ok   Open API", "ok   token cache"}},
      {"a token reply that does not parse, holding the token",
       [](Env&, const std::string&, StubOpenApi& stub) {
         stub.Reply(kTokenPath,
                    StubReply(std::string(R"({"code":0,"msg":"","data":{"access_token":")") +
                              kToken + "\x01\",\"expire_in\":1}}"));
       },
       1,
       {"fail Open API token: the token reply is not a JSON envelope: "},
       1,
       0,
       false},
      {"a refusal whose msg forges lines",
       [&forged](Env&, const std::string&, StubOpenApi& stub) {
         stub.Reply(kTokenPath,
                    StubReply(R"({"code":40002,"msg":)" + json::Write(Json(forged)) + "}"));
       },
       1,
       {"fail Open API token: refused by the Open API (code 40002, msg "
        "\"\\u001b[1A\\u001b[2K\\rgone\\nok   Open API token: forged\\u001b[8m\")"},
       1,
       0,
       false},
      {"a SOURCE_DIR whose name forges lines",
       [&forged](Env& env, const std::string& dir, StubOpenApi&) {
         const std::string named = dir + "/" + forged;
         ASSERT_EQ(mkdir(named.c_str(), 0700), 0);
         env["SOURCE_DIR"] = named;
       },
       0,
       {"ok   SOURCE_DIR: ", "\\u001b[1A\\u001b[2K\\rgone\\nok   Open API token: forged"},
       1,
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Env env = LocalEnv(dir.path());
    const bool dropped = std::string(c.name) == "a dropped connection";
    std::optional<StubOpenApi> stub;
    std::optional<RawPeer> peer;
    if (dropped) {
      // Reads the request, then closes without a word.
      peer.emplace(8012, [](int fd) {
        ReadHttpRequest(fd);
        return true;
      });
    } else {
      stub.emplace();
      stub->ReplyToken(kToken);
      stub->Reply(user_info, StubReply(R"({"code":0,"msg":"ok","data":{"name":"me"}})"));
      c.arrange(env, dir.path(), *stub);
    }
    const Outcome check = RunOnce({"--check"}, env);
    EXPECT_EQ(check.status, c.status) << check.out;
    EXPECT_EQ(LinesStartingWith(check.out, "fail").empty(), c.status == 0) << check.out;
    for (const std::string& expected : c.expected) {
      EXPECT_TRUE(Contains(check.out, expected)) << expected << "\n" << check.out;
    }
    for (const std::string& absent : c.absent) {
      EXPECT_FALSE(Contains(check.out, absent)) << absent << "\n" << check.out;
    }
    // No control character reaches the report but the line feeds that end
    // its lines.
    for (const char byte : check.out) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << static_cast<int>(b) << check.out;
    }
    // Every line is a verdict.
    const size_t lines = std::count(check.out.begin(), check.out.end(), '\n');
    EXPECT_EQ(LinesStartingWith(check.out, "ok  ").size() +
                  LinesStartingWith(check.out, "warn").size() +
                  LinesStartingWith(check.out, "fail").size(),
              lines)
        << check.out;
    if (stub) {
      EXPECT_EQ(stub->requests_to(kTokenPath).size(), c.token_requests);
      EXPECT_EQ(stub->requests_to(user_info).size(), c.call_requests);
    } else {
      EXPECT_EQ(peer->connections(), 1);
    }
    EXPECT_EQ(Exists(dir.path() + "/access_token.json"), c.cache_saved);
    for (const std::string& seen : {check.out, check.err}) {
      EXPECT_FALSE(Contains(seen, kSecret));
      EXPECT_FALSE(Contains(seen, kToken));
    }
  }
}

TEST(SecretFileE2E, TheSecretComesFromTheFileAndAMissingFileSendsNothing) {
  StubOpenApi stub;
  const std::string token_reply = stub.ReplyToken(kToken);
  TempDir dir;
  Env env = LocalEnv(dir.path());
  env.erase("APP_SECRET");
  const std::string file = dir.path() + "/secret";
  WriteFile(file, std::string(kSecret) + "\r\n");
  env["APP_SECRET_FILE"] = file;
  {
    ServerProcess server(env);
    EXPECT_EQ(server.Call(CallLine(1, "get_access_token", nullptr)), TextResult(1, token_reply));
    const auto sent = stub.requests_to(kTokenPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"app_id":"test-app","secret_key":"test-secret"})");
  }
  EXPECT_TRUE(Contains(RunOnce({"--check"}, env).out,
                       "the secret comes from APP_SECRET_FILE (" + file + ")"));

  // A symbolic link to the file is followed (secret stores hand out links).
  stub.ClearRequests();
  const std::string link = dir.path() + "/secret-link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  env["APP_SECRET_FILE"] = link;
  {
    TempDir fresh;  // no cached token: the secret must be sent
    env["SOURCE_DIR"] = fresh.path();
    ServerProcess server(env);
    EXPECT_EQ(server.Call(CallLine(1, "get_access_token", nullptr)), TextResult(1, token_reply));
    const auto sent = stub.requests_to(kTokenPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"app_id":"test-app","secret_key":"test-secret"})");
    env["SOURCE_DIR"] = dir.path();
  }

  stub.ClearRequests();
  env["APP_SECRET_FILE"] = dir.path() + "/missing";
  const std::string error =
      "APP_SECRET_FILE cannot be read: open " + dir.path() + "/missing: no such file or directory";
  ServerProcess server(env);
  EXPECT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)" +
                json::Write(Json(error)) + R"(}],"isError":true}})");
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  // One start-up line names the variable and the error; nothing was sent.
  EXPECT_EQ(LogLines(server.Stderr(), "APP_SECRET_FILE").size(), 1u) << server.Stderr();
  EXPECT_TRUE(Contains(server.Stderr(), error));
  EXPECT_TRUE(stub.requests().empty());

  // Both set: APP_SECRET wins, and --check says so.
  env["APP_SECRET"] = kSecret;
  EXPECT_TRUE(Contains(RunOnce({"--check"}, env).out,
                       "warn settings: APP_SECRET and APP_SECRET_FILE are both set: APP_SECRET is "
                       "used"));
}

TEST(StartUpE2E, AFolderThatCannotHoldTheCacheIsNamedOnce) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing";
  ServerProcess server(LocalEnv(missing));
  // The missing folder is reported but does not stop the server: it answers and later exits with
  // 0.
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  const auto lines = LogLines(server.Stderr(), "SOURCE_DIR");
  ASSERT_EQ(lines.size(), 1u) << server.Stderr();
  // The whole line is compared, so the order and quoting of its fields are fixed as well as the
  // wording.
  EXPECT_EQ(lines[0], LogText("SOURCE_DIR cannot hold the token cache: a fetched token cannot be "
                              "saved there",
                              {{"folder", missing}, {"why", "it does not exist"}}));

  // A usable private folder adds no line.
  ServerProcess fine(LocalEnv(dir.path()));
  EXPECT_EQ(fine.Call(kPing), kPong);
  fine.CloseInput();
  EXPECT_EQ(fine.Wait(), 0);
  EXPECT_TRUE(LogLines(fine.Stderr(), "SOURCE_DIR").empty()) << fine.Stderr();
}

// SOURCE_DIR through a symbolic link and "..": --check, the start-up warning
// and the cache all take the folder that the cache goes to (link/.. is the
// folder that holds the link), here one that others may write to.
TEST(StartUpE2E, TheFolderLookedAtIsTheFolderUsed) {
  StubOpenApi stub;
  stub.ReplyToken(kToken);
  stub.Reply(EndpointOf("get_user_info").path, StubReply(R"({"code":0,"msg":"ok","data":{}})"));
  TempDir dir;
  const std::string open = dir.path() + "/open", elsewhere = dir.path() + "/private";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((elsewhere + "/inner").c_str(), 0700), 0);
  ASSERT_EQ(symlink((elsewhere + "/inner").c_str(), (open + "/link").c_str()), 0);
  const Env env = LocalEnv(open + "/link/..");
  char* resolved = realpath(open.c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string shown = resolved;
  free(resolved);

  const Outcome check = RunOnce({"--check"}, env);
  EXPECT_TRUE(Contains(check.out, "ok   SOURCE_DIR: " + shown + " is a folder")) << check.out;
  EXPECT_TRUE(Contains(check.out, "warn SOURCE_DIR: " + shown + " can be written by other users"))
      << check.out;
  EXPECT_TRUE(Exists(open + "/access_token.json"));
  EXPECT_FALSE(Exists(dir.path() + "/access_token.json"));

  ServerProcess server(env);
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  const auto lines = LogLines(server.Stderr(), "SOURCE_DIR");
  ASSERT_EQ(lines.size(), 1u) << server.Stderr();
  EXPECT_EQ(lines[0],
            LogText("SOURCE_DIR is not private to this user: other users could "
                    "replace the token cache",
                    {{"folder", open}, {"why", "others than its owner can write to it"}}));
}

// CPU time (user and system, in clock ticks) that process |pid| has used.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses: utime and
  // stime are the 12th and 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::stol(field);
  }
  return ticks;
}

// Started with standard output and error closed, the server serves, writing
// into the null device, and waits without using the CPU; started with its
// input closed, it ends as at the end of an empty input.
TEST(StartUpE2E, ClosedStandardStreamsServeOrEnd) {
  StubOpenApi stub;
  stub.ReplyToken(kToken);
  const std::string user_info = EndpointOf("get_user_info").path;
  stub.Reply(user_info, StubReply(R"({"code":0,"msg":"ok","data":{}})"));
  TempDir dir;
  ChildOptions options;
  options.env = LocalEnv(dir.path());
  options.args = {"-c", "exec \"$0\" >&- 2>&-", ORVANE_SERVER_BINARY};
  {
    ChildProcess server("/bin/sh", options);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = CpuTicks(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Idle: a few ticks at most of the hundred a second has.
    EXPECT_LE(CpuTicks(server.pid()) - before, 5);
    server.Send(CallLine(1, "get_user_info", nullptr));
    for (int i = 0; i < 500 && stub.requests_to(user_info).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stub.requests_to(user_info).size(), 1u);
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);
  }
  options.args = {"-c", "exec \"$0\" <&-", ORVANE_SERVER_BINARY};
  ChildProcess server("/bin/sh", options);
  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_TRUE(Contains(server.Stderr(), "start orvane mcp server !")) << server.Stderr();
  EXPECT_TRUE(server.DrainStdout().empty());
}

}  // namespace
}  // namespace orvane::testing
