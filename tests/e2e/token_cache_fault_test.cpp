// A token cache file the server cannot use, through the built server: sealed
// wrongly, holding no token record, or no small regular file. The server logs
// why, without the stored text, fetches a new token and replaces the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "e2e/token_calls.h"
#include "openapi/token_cache.h"
#include "support/endpoints.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace cache = openapi::token_cache;

// One server lives through all the rows, so each row also shows that the cache file is read again
// on a later call and that an earlier bad file does no lasting harm. Every row ends with a good
// file in place, which the next row overwrites.
TEST(TokenE2E, StaleCacheIsLoggedAndReplaced) {
  std::string other_key;
  // The key comes from another application id with the same secret, so content sealed with it is
  // well formed and fails only when opened with the server's own key.
  other_key = cache::DeriveKey("other-app", "test-secret").value_or("");
  ASSERT_FALSE(other_key.empty());
  const std::string key = SealingKey();
  const struct {
    const char* name;
    std::string content;
    const char* logged;                  // the reason on standard error
    // Rows that leave this out get nullptr and skip the check at the end of the loop.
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
  // ReplyToken gives back the reply text itself, which the cache file must later hold in full, not
  // just the token.
  const std::string fresh = stub.ReplyToken("tok-fresh");
  stub.Reply(kToolPath, StubReply{kToolReply});
  TempDir dir;
  const std::string path = dir.path() + "/access_token.json";
  ServerProcess server(LocalEnv(dir.path()));
  // Stderr() returns everything logged since the server started. Two rows expect the same
  // decryption message, so without this offset the second could pass on the line logged for the
  // first.
  size_t seen_log = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This must come before the call: the previous row left a valid token here, and the server
    // would reuse it without a token request.
    WriteFile(path, c.content);
    // Drops the requests of earlier rows, so the count below is for this row alone.
    stub.ClearRequests();

    const Answer answer = CallTool(server, "get_user_info");

    // An unusable cache costs a log line and a fetch, and the caller still gets the normal answer.
    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_EQ(answer.text, kToolReply);
    EXPECT_EQ(stub.requests_to(kTokenPath).size(), 1u);
    // Opening with the server's key also proves that the replacement was sealed properly.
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

// Each row gets its own folder, stub and server, because what stands at the cache path differs in
// kind and is in place before the server starts.
TEST(TokenE2E, CacheThatIsNoSmallRegularFileIsLoggedAndReplaced) {
  const std::string elsewhere_reply = TokenReply("tok-elsewhere-3d", 4102444800);
  // With the limit at 65536 this is 65537 bytes, the smallest size refused. The repeated letter
  // makes any quoted piece of the content easy to find in the log.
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
         // The target is a cache the server could open, with an expiry far ahead. A server that
         // followed the link would send tok-elsewhere-3d and fetch nothing, which the request
         // count and the header check would catch.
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
    // EXPECT lets the test go on after a wrong count, so an empty list must not be indexed.
    if (!tool_requests.empty()) {
      EXPECT_EQ(HeaderToken(tool_requests[0]), "tok-fresh");
    }
    struct stat st {};
    // lstat looks at the path itself. With stat, a link still in place would be judged by its
    // target, and one leading to a regular file would pass.
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file type and keeps all permission bits, the special ones included, so
    // the mode must be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Reading is skipped for anything else, since a FIFO without a writer would block the test and
    // /dev/zero has no end.
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(OpenCache(path), fresh);
    }
    // Only the row with the valid sealed cache creates this file.
    if (fs::exists(dir.path() + "/elsewhere")) {
      // The link's target is left alone.
      EXPECT_EQ(cache::Open(SealingKey(), ReadFile(dir.path() + "/elsewhere")).value_or(""),
                elsewhere_reply);
    }
    const std::string logs = server.Stderr();
    EXPECT_TRUE(Contains(logs, c.logged)) << logs;
    // The log line must name the file as well as the reason, so a user can find it.
    EXPECT_TRUE(Contains(logs, path)) << logs;
    EXPECT_FALSE(Contains(logs, "QQQQ")) << logs;
    EXPECT_FALSE(Contains(logs, "tok-elsewhere-3d")) << logs;
    EXPECT_FALSE(Contains(logs, "tok-fresh")) << logs;
  }
}

}  // namespace
}  // namespace orvane::testing
