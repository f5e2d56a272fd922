// The access token through the built server: fetched once, sealed into the
// cache file, reused while valid, refreshed near expiry, and every way of not
// getting one ending the tool call as a failed result.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "e2e/token_calls.h"
#include "support/endpoints.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

// The server names its lock after the cache file plus ".lock", and the first test below checks the
// lock's mode through that same path.
constexpr char kLockName[] = "access_token.json.lock";

// FileNames(dir) without the refresh lock file, which a fetch leaves behind.
std::set<std::string> NamesButLock(const std::string& dir) {
  // Erasing a name that is not there does nothing, so the result is the same whether or not a
  // fetch took place.
  std::set<std::string> names = FileNames(dir);
  names.erase(kLockName);
  return names;
}

// Two server processes run one after the other on the same folder, and the stub counts across
// both. One token request in total therefore proves reuse within a process and from the file after
// a restart.
TEST(TokenE2E, FetchesOnceSealsTheReplyAndReusesIt) {
  const struct {
    const char* name;
    bool source_dir_empty;  // empty SOURCE_DIR: the cache goes to the working folder
  } cases[] = {{"SOURCE_DIR set", false}, {"SOURCE_DIR empty", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubOpenApi stub;
    const std::string body = stub.ReplyToken("tok-first-7f3a");
    stub.Reply(kToolPath, StubReply{kToolReply});
    TempDir dir;
    // In the second row the temporary folder is passed as the working folder instead, so the cache
    // path below is the same in both rows.
    const auto env = LocalEnv(c.source_dir_empty ? "" : dir.path());
    const std::string path = dir.path() + "/access_token.json";
    std::string logs;
    {
      ServerProcess server(env, c.source_dir_empty ? dir.path() : "");
      for (int call = 0; call < 2; ++call) {
        const Answer answer = CallTool(server, "get_user_info");
        EXPECT_FALSE(answer.is_error);
        EXPECT_EQ(answer.text, kToolReply);
      }
      // This tool answers with the stored reply as a whole, and it must come from the cache too,
      // since the fetch count below stays at one.
      const Answer token = CallTool(server, "get_access_token");
      EXPECT_FALSE(token.is_error);
      EXPECT_EQ(token.text, body);
      // The end of input lets the server exit by itself. Its log is read only after Wait, when
      // nothing more can be added.
      server.CloseInput();
      EXPECT_EQ(server.Wait(), 0);
      logs += server.Stderr();
    }
    {
      // A later run of the server finds the cache too.
      ServerProcess server(env, c.source_dir_empty ? dir.path() : "");
      EXPECT_EQ(CallTool(server, "get_user_info").text, kToolReply);
      server.CloseInput();
      EXPECT_EQ(server.Wait(), 0);
      logs += server.Stderr();
    }

    const auto fetches = stub.requests_to(kTokenPath);
    // ASSERT, because the lines below index the first entry.
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].method, "POST");
    EXPECT_EQ(fetches[0].body, R"({"app_id":"test-app","secret_key":"test-secret"})");
    // HeaderToken gives an empty string both for a missing header and for an empty one, so this
    // rules out only a token being sent.
    EXPECT_EQ(HeaderToken(fetches[0]), "");
    const auto tool_requests = stub.requests_to(kToolPath);
    // Two calls in the first run and one in the second; get_access_token sends nothing to this
    // path.
    EXPECT_EQ(tool_requests.size(), 3u);
    for (const RecordedRequest& r : tool_requests) EXPECT_EQ(HeaderToken(r), "tok-first-7f3a");

    EXPECT_EQ(OpenCache(path), body);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The exact set also shows that saving leaves no temporary file behind.
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"access_token.json", kLockName}));
    ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The logs of both runs are joined, so the run that fetched and the run that read the file are
    // both covered.
    EXPECT_FALSE(Contains(logs, "tok-first-7f3a")) << logs;
    EXPECT_FALSE(Contains(logs, "test-secret")) << logs;
  }
}

// The margin's exact boundary is tested in-process with the clock in hand;
// here a clearly valid and a clearly stale cached token, as the binary sees them.
TEST(TokenE2E, CachedTokenIsUsedUntilItIsDueForRefresh) {
  const struct {
    const char* token;
    // The server refreshes 300 s before expiry: 3600 s left is well outside that margin, 200 s is
    // inside it although the token has not expired, and -1000 has already passed.
    long long expires_after;  // seconds after the current Unix time
    bool fetched;
  } cases[] = {
      {"tok-cached", 3600, false},
      {"tok-cached", 200, true},
      {"tok-cached", -1000, true},
      {"", 86400, true},  // an empty token is never reused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " " + std::to_string(c.expires_after));
    StubOpenApi stub;
    const std::string fresh = stub.ReplyToken("tok-fresh");
    stub.Reply(kToolPath, StubReply{kToolReply});
    TempDir dir;
    const std::string path = dir.path() + "/access_token.json";
    ServerProcess server(LocalEnv(dir.path()));
    // The ping waits until the server is up. The cache file is written after that, so the call can
    // find it only by reading the file at call time, and a slow start takes nothing off the
    // remaining lifetime.
    ASSERT_EQ(server.Call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");

    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string cached = TokenReply(c.token, now + c.expires_after);
    WriteFile(path, Sealed(SealingKey(), cached));
    const Answer answer = CallTool(server, "get_user_info");

    EXPECT_EQ(answer.text, kToolReply);
    // A reused token must cause no token request at all, not merely win over a fetched one.
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), c.fetched ? 1u : 0u);
    const auto tool_requests = stub.requests_to(kToolPath);
    ASSERT_EQ(tool_requests.size(), 1u);
    EXPECT_EQ(HeaderToken(tool_requests[0]), c.fetched ? "tok-fresh" : c.token);
    // Without a fetch the file still opens to the planted reply; after one it holds the new reply.
    EXPECT_EQ(OpenCache(path), c.fetched ? fresh : cached);
  }
}

// Each row makes obtaining or storing a token fail in a different way, then checks the same
// outcome: a failed result, no request to the tool's endpoint and an untouched folder.
TEST(TokenE2E, NoTokenEndsEveryCallWithAFailedResult) {
  // The expiry is 1000 s after the Unix epoch, long past, so a server that reads this token has to
  // fetch.
  const std::string expired = TokenReply("tok-expired", 1000);
  // Only this prefix is compared; the cause that follows it is left open.
  const std::string kSaveFailed = "保存 token 文件失败，请检查是否填写了 SOURCE_DIR 字段：";
  const struct {
    const char* name;
    StubReply token_reply;
    // Prepares the temporary folder; gives the SOURCE_DIR to use.
    std::function<std::string(const std::string& dir)> prepare;
    std::function<bool(const std::string& text)> text_ok;
    // False where the call must fail before any token request is sent.
    bool fetches;
    const char* never_logged;  // a part of the token reply that must stay out of the logs
  } cases[] = {
      {"refused", StubReply{R"({"code":40001,"msg":"app_id 或 secret_key 错误"})"},
       [](const std::string& dir) { return dir; },
       [](const std::string& text) { return text == "app_id 或 secret_key 错误"; }, true,
       R"({"code":40001)"},
      {"payload not a token record",
       StubReply{
           R"({"code":0,"msg":"ok","data":{"access_token":"tok-leak-9c1e","expire_in":"x"}})"},
       [](const std::string& dir) { return dir; },
       [](const std::string& text) { return Contains(text, "expire_in"); }, true, "tok-leak-9c1e"},
      {"HTML instead of JSON", StubReply{"<html><body>bad gateway tok-html-51</body></html>", 502},
       [](const std::string& dir) { return dir; },
       [](const std::string& text) { return !text.empty(); }, true, "tok-html-51"},
      {"SOURCE_DIR a symbolic link loop", StubReply{TokenReply("tok-unused", 4102444800)},
       [](const std::string& dir) {
         // The link points at itself, so resolving any path through it fails. Creating it works
         // because a link's target need not exist.
         fs::create_symlink(dir + "/loop", dir + "/loop");
         return dir + "/loop";
       },
       [](const std::string& text) {
         return Contains(text, "loop/access_token.json") &&
                Contains(text, "too many levels of symbolic links");
       },
       false, "tok-unused"},
      {"SOURCE_DIR folder missing", StubReply{TokenReply("tok-nowhere-2b", 4102444800)},
       [](const std::string& dir) { return dir + "/missing"; },
       [&](const std::string& text) { return text.starts_with(kSaveFailed); }, true,
       "tok-nowhere-2b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubOpenApi stub;
    stub.Reply(kTokenPath, c.token_reply);
    stub.Reply(kToolPath, StubReply{kToolReply});
    TempDir dir;
    const std::string path = dir.path() + "/access_token.json";
    const std::string source_dir = c.prepare(dir.path());
    // Where a file can be, an expired token waits in it and must survive.
    std::error_code ec;
    // No row creates this path, so the expired token is written in all of them. The first three
    // rows use it as their cache; in the last two SOURCE_DIR points elsewhere and it must simply
    // be left alone. The error_code overload keeps fs::exists from throwing.
    if (!fs::exists(path, ec)) WriteFile(path, Sealed(SealingKey(), expired));
    // These are the sealed bytes, not the plaintext, so replacing the file with different bytes
    // would show even if they opened to the same reply.
    const std::string before = fs::is_regular_file(path, ec) ? ReadFile(path) : "";
    // Taken after the preparation, so the looping link counts as expected, and before the server
    // starts, so no lock file is in it yet.
    const std::set<std::string> names_before = FileNames(dir.path());

    ServerProcess server(LocalEnv(source_dir));
    // The second tool returns the token reply itself, so it could hand out a reply that was
    // refused or never saved; both must fail alike.
    for (const char* tool : {"get_user_info", "get_access_token"}) {
      const Answer answer = CallTool(server, tool);
      EXPECT_TRUE(answer.is_error) << tool;
      EXPECT_TRUE(c.text_ok(answer.text)) << tool << ": " << answer.text;
      // The failure has to arrive as a tool result with its error flag set, not as a JSON-RPC
      // error.
      EXPECT_EQ(answer.rpc_error, "") << tool;
    }
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);

    EXPECT_EQ(stub.requests_to(kToolPath).size(), 0u);
    // Two calls give two requests: a failed fetch is not remembered, and the next call tries
    // again.
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), c.fetches ? 2u : 0u);
    EXPECT_EQ(NamesButLock(dir.path()), names_before);
    if (fs::is_regular_file(path, ec)) {
      EXPECT_EQ(ReadFile(path), before);
    }
    const std::string logs = server.Stderr();
    EXPECT_FALSE(Contains(logs, c.never_logged)) << logs;
  }
}

// A successful reply without data is no failure: the call goes ahead with an empty token and the
// reply is saved, but the next call fetches again.
TEST(TokenE2E, ReplyWithoutDataGivesAnEmptyTokenThatIsNotReused) {
  StubOpenApi stub;
  const std::string body = R"({"code":0,"msg":"ok"})";
  stub.Reply(kTokenPath, StubReply{body});
  stub.Reply(kToolPath, StubReply{kToolReply});
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  for (int call = 0; call < 2; ++call) {
    const Answer answer = CallTool(server, "get_user_info");
    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_EQ(answer.text, kToolReply);
  }
  // One for each call. Had the saved empty token been reused, there would be one.
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 2u);
  for (const RecordedRequest& r : stub.requests_to(kToolPath)) EXPECT_EQ(HeaderToken(r), "");
  // The file keeps the reply exactly as received, with no data field added.
  EXPECT_EQ(OpenCache(dir.path() + "/access_token.json"), body);
}

}  // namespace
}  // namespace orvane::testing
