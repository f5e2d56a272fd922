// The access token through the built server: fetched once, sealed into the
// cache file, reused while valid, refreshed near expiry, and every way of not
// getting one ending the tool call as a failed result.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "json/json.h"
#include "json/reader.h"
#include "json/writer.h"
#include "openapi/token_cache.h"
#include "support/endpoints.h"
#include "support/json_text.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace cache = openapi::token_cache;

constexpr char kToolPath[] = "/open/v1/user_info";
constexpr char kToolReply[] =
    R"({"code":0,"msg":"ok","data":{"name":"n","id":"u","custom_person_nums":1}})";

std::string SealingKey() {
  const auto env = LocalEnv("");
  std::string key;
  key = cache::DeriveKey(env.at("APP_ID"), env.at("APP_SECRET")).value_or("");
  EXPECT_FALSE(key.empty());
  return key;
}

std::string Sealed(const std::string& key, const std::string& plaintext) {
  std::string sealed;
  sealed = cache::Seal(key, plaintext).value_or("");
  EXPECT_FALSE(sealed.empty());
  return sealed;
}

// The plaintext of the cache file at |path|, opened with the server's key.
std::string OpenCache(const std::string& path) {
  const cache::Opened opened = cache::Open(SealingKey(), ReadFile(path));
  EXPECT_EQ(opened.fault, cache::Fault::kNone) << opened.err;
  return opened.plaintext;
}

constexpr char kLockName[] = "access_token.json.lock";

// FileNames(dir) without the refresh lock file, which a fetch leaves behind.
std::set<std::string> NamesButLock(const std::string& dir) {
  std::set<std::string> names = FileNames(dir);
  names.erase(kLockName);
  return names;
}

// What a tools/call answer says: a result's text and error flag, or the
// JSON-RPC error's message.
struct Answer {
  bool is_error = false;
  std::string text;
  std::string rpc_error;
};

Answer CallTool(ServerProcess& server, const std::string& tool, int timeout_ms = 10000) {
  static int id = 0;
  ++id;
  const std::string line = server.Call(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                           R"(,"method":"tools/call","params":{"name":")" + tool +
                                           R"(","arguments":{}}})",
                                       timeout_ms);
  Json reply;
  Answer answer;
  if (orvane::testing::ParseInto(line, &reply) || !reply.is_object()) {
    ADD_FAILURE() << "not a JSON answer: " << line;
    return answer;
  }
  if (reply.contains("error")) {
    answer.rpc_error = reply["error"].value("message", "");
    return answer;
  }
  const Json& result = reply["result"];
  answer.is_error = result.value("isError", false);
  if (result.contains("content") && result["content"].size() == 1) {
    answer.text = result["content"][0].value("text", "");
  } else {
    ADD_FAILURE() << "not one content item: " << line;
  }
  return answer;
}

std::string HeaderToken(const RecordedRequest& r) {
  const auto it = r.headers.find("access_token");
  return it == r.headers.end() ? "" : it->second;
}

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
      const Answer token = CallTool(server, "get_access_token");
      EXPECT_FALSE(token.is_error);
      EXPECT_EQ(token.text, body);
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
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].method, "POST");
    EXPECT_EQ(fetches[0].body, R"({"app_id":"test-app","secret_key":"test-secret"})");
    EXPECT_EQ(HeaderToken(fetches[0]), "");
    const auto tool_requests = stub.requests_to(kToolPath);
    EXPECT_EQ(tool_requests.size(), 3u);
    for (const RecordedRequest& r : tool_requests) EXPECT_EQ(HeaderToken(r), "tok-first-7f3a");

    EXPECT_EQ(OpenCache(path), body);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"access_token.json", kLockName}));
    ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(Contains(logs, "tok-first-7f3a")) << logs;
    EXPECT_FALSE(Contains(logs, "test-secret")) << logs;
  }
}

// The margin's exact boundary is tested in-process with the clock in hand;
// here a clearly valid and a clearly stale cached token, as the binary sees them.
TEST(TokenE2E, CachedTokenIsUsedUntilItIsDueForRefresh) {
  const struct {
    const char* token;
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
    ASSERT_EQ(server.Call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");

    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string cached = TokenReply(c.token, now + c.expires_after);
    WriteFile(path, Sealed(SealingKey(), cached));
    const Answer answer = CallTool(server, "get_user_info");

    EXPECT_EQ(answer.text, kToolReply);
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), c.fetched ? 1u : 0u);
    const auto tool_requests = stub.requests_to(kToolPath);
    ASSERT_EQ(tool_requests.size(), 1u);
    EXPECT_EQ(HeaderToken(tool_requests[0]), c.fetched ? "tok-fresh" : c.token);
    EXPECT_EQ(OpenCache(path), c.fetched ? fresh : cached);
  }
}

TEST(TokenE2E, StaleCacheIsLoggedAndReplaced) {
  std::string other_key;
  other_key = cache::DeriveKey("other-app", "test-secret").value_or("");
  ASSERT_FALSE(other_key.empty());
  const std::string key = SealingKey();
  const struct {
    const char* name;
    std::string content;
    const char* logged;                  // the reason on standard error
    const char* never_logged = nullptr;  // stored text that must stay out of the log
  } cases[] = {
      {"shorter than a nonce", "short", "加密数据不完整，缺少 nonce"},
      {"not sealed", "plain text that was never sealed by anyone", "解密失败："},
      {"sealed under another key", Sealed(other_key, TokenReply("tok-old", 4102444800)),
       "解密失败："},
      {"plaintext not JSON", Sealed(key, "not json"), "解析 JSON 数据失败"},
      {"plaintext a cut token reply",
       Sealed(key, R"({"code":0,"data":{"access_token":"tok-cut-9f4e)"), "解析 JSON 数据失败",
       "tok-cut-9f4e"},
      {"data not a token record",
       Sealed(key, R"({"code":0,"data":{"access_token":7,"expire_in":4102444800}})"),
       "解析数据字段失败"},
      {"expiry not an integer",
       Sealed(key, R"({"code":0,"data":{"access_token":"tok-odd-77c1","expire_in":"soon"}})"),
       "解析数据字段失败", "tok-odd-77c1"},
  };
  StubOpenApi stub;
  const std::string fresh = stub.ReplyToken("tok-fresh");
  stub.Reply(kToolPath, StubReply{kToolReply});
  TempDir dir;
  const std::string path = dir.path() + "/access_token.json";
  ServerProcess server(LocalEnv(dir.path()));
  size_t seen_log = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.content);
    stub.ClearRequests();

    const Answer answer = CallTool(server, "get_user_info");

    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_EQ(answer.text, kToolReply);
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), 1u);
    EXPECT_EQ(OpenCache(path), fresh);
    const std::string logs = server.Stderr();
    const std::string new_logs = logs.substr(seen_log);
    seen_log = logs.size();
    EXPECT_TRUE(Contains(new_logs, c.logged)) << new_logs;
    if (c.never_logged != nullptr) {
      EXPECT_FALSE(Contains(new_logs, c.never_logged)) << new_logs;
    }
  }
}

TEST(TokenE2E, CacheThatIsNoSmallRegularFileIsLoggedAndReplaced) {
  const std::string elsewhere_reply = TokenReply("tok-elsewhere-3d", 4102444800);
  const std::string oversized(cache::kMaxFileSize + 1, 'Q');
  const struct {
    const char* name;
    std::function<void(const std::string& dir, const std::string& path)> prepare;
    const char* logged;  // names the problem on standard error
  } cases[] = {
      {"FIFO", [](const std::string&, const std::string& path) { mkfifo(path.c_str(), 0600); },
       "not a regular file (FIFO)"},
      {"symbolic link to /dev/zero",
       [](const std::string&, const std::string& path) { fs::create_symlink("/dev/zero", path); },
       "symbolic link, not followed"},
      {"symbolic link to a valid sealed cache",
       [&](const std::string& dir, const std::string& path) {
         WriteFile(dir + "/elsewhere", Sealed(SealingKey(), elsewhere_reply));
         fs::create_symlink(dir + "/elsewhere", path);
       },
       "symbolic link, not followed"},
      {"empty folder",
       [](const std::string&, const std::string& path) { fs::create_directory(path); },
       "not a regular file (folder)"},
      {"one byte over the size limit",
       [&](const std::string&, const std::string& path) { WriteFile(path, oversized); },
       "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubOpenApi stub;
    const std::string fresh = stub.ReplyToken("tok-fresh");
    stub.Reply(kToolPath, StubReply{kToolReply});
    TempDir dir;
    const std::string path = dir.path() + "/access_token.json";
    c.prepare(dir.path(), path);
    ServerProcess server(LocalEnv(dir.path()));

    // A server that blocks on the cache never answers: give up after 5 s.
    const Answer answer = CallTool(server, "get_user_info", 5000);

    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_EQ(answer.text, kToolReply);
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), 1u);
    const auto tool_requests = stub.requests_to(kToolPath);
    EXPECT_EQ(tool_requests.size(), 1u);
    if (!tool_requests.empty()) {
      EXPECT_EQ(HeaderToken(tool_requests[0]), "tok-fresh");
    }
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(OpenCache(path), fresh);
    }
    if (fs::exists(dir.path() + "/elsewhere")) {
      // The link's target is left alone.
      EXPECT_EQ(cache::Open(SealingKey(), ReadFile(dir.path() + "/elsewhere")).plaintext,
                elsewhere_reply);
    }
    const std::string logs = server.Stderr();
    EXPECT_TRUE(Contains(logs, c.logged)) << logs;
    EXPECT_TRUE(Contains(logs, path)) << logs;
    EXPECT_FALSE(Contains(logs, "QQQQ")) << logs;
    EXPECT_FALSE(Contains(logs, "tok-elsewhere-3d")) << logs;
    EXPECT_FALSE(Contains(logs, "tok-fresh")) << logs;
  }
}

TEST(TokenE2E, NoTokenEndsEveryCallWithAFailedResult) {
  const std::string expired = TokenReply("tok-expired", 1000);
  const std::string kSaveFailed = "保存 token 文件失败，请检查是否填写了 SOURCE_DIR 字段：";
  const struct {
    const char* name;
    StubReply token_reply;
    // Prepares the temporary folder; gives the SOURCE_DIR to use.
    std::function<std::string(const std::string& dir)> prepare;
    std::function<bool(const std::string& text)> text_ok;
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
    if (!fs::exists(path, ec)) WriteFile(path, Sealed(SealingKey(), expired));
    const std::string before = fs::is_regular_file(path, ec) ? ReadFile(path) : "";
    const std::set<std::string> names_before = FileNames(dir.path());

    ServerProcess server(LocalEnv(source_dir));
    for (const char* tool : {"get_user_info", "get_access_token"}) {
      const Answer answer = CallTool(server, tool);
      EXPECT_TRUE(answer.is_error) << tool;
      EXPECT_TRUE(c.text_ok(answer.text)) << tool << ": " << answer.text;
      EXPECT_EQ(answer.rpc_error, "") << tool;
    }
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);

    EXPECT_EQ(stub.requests_to(kToolPath).size(), 0u);
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), c.fetches ? 2u : 0u);
    EXPECT_EQ(NamesButLock(dir.path()), names_before);
    if (fs::is_regular_file(path, ec)) {
      EXPECT_EQ(ReadFile(path), before);
    }
    const std::string logs = server.Stderr();
    EXPECT_FALSE(Contains(logs, c.never_logged)) << logs;
  }
}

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
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 2u);
  for (const RecordedRequest& r : stub.requests_to(kToolPath)) EXPECT_EQ(HeaderToken(r), "");
  EXPECT_EQ(OpenCache(dir.path() + "/access_token.json"), body);
}

}  // namespace
}  // namespace orvane::testing
