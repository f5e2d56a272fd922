// Stop requests reach a server whose client stopped reading: a write that
// cannot go on is abandoned, and the process ends at once with status 0.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "openapi/token_cache.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

namespace cache = openapi::token_cache;

constexpr char kServerError[] = "Server error: context canceled\n";
constexpr size_t kPipeCapacity = 64 * 1024;

// Seals a token that stays valid for years into |dir|'s cache file, so tool
// calls go straight to their endpoint.
void SealALongLivedToken(const std::string& dir) {
  const auto env = LocalEnv(dir);
  std::string key;
  key = cache::DeriveKey(env.at("APP_ID"), env.at("APP_SECRET")).value_or("");
  ASSERT_FALSE(key.empty());
  ASSERT_TRUE(cache::Save(cache::CachePath(dir), key,
                          R"({"code":0,"msg":"ok","data":{"access_token":"tok-stop",)"
                          R"("expire_in":4102444800}})"));
}

TEST(StopE2E, StopEndsServingWhileAWriteIsBlocked) {
  const struct {
    const char* name;
    bool read_stderr;
    // Sends requests whose output fills the pipe that is not read.
    std::function<void(ServerProcess&, const std::string& dir)> flood;
  } cases[] = {
      {"answers fill standard output", true,
       [](ServerProcess& server, const std::string&) {
         // Each answer is several KiB: far more than the pipe holds, while
         // the requests themselves fit easily into the input pipe.
         for (int id = 1; id <= 200; ++id) {
           server.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"method":"tools/list"})");
         }
       }},
      {"log lines fill standard error, neither stream read", false,
       [](ServerProcess& server, const std::string& dir) {
         SealALongLivedToken(dir);
         // No Open API listens, so every call of this GET tool logs its URL,
         // query included, in which each "/" of the argument grows to "%2F",
         // and the error that quotes it: each field cut to 3 KiB, 24 calls
         // log more than twice what the pipe holds, while their requests
         // fit into the input pipe.
         const std::string pad = R"({"pad":")" + std::string(2000, '/') + R"("})";
         for (int id = 1; id <= 24; ++id) server.Send(CallLine(id, "video", pad.c_str()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServerProcess server(LocalEnv(dir.path()));
    c.flood(server, dir.path());
    // Long enough for the server to fill the pipe and block in its write.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(server.WaitWithoutReading(0, c.read_stderr), std::nullopt) << "exited early";

    const auto signalled = std::chrono::steady_clock::now();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitWithoutReading(5000, c.read_stderr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));

    const std::string err = server.Stderr();
    if (c.read_stderr) {
      EXPECT_TRUE(Contains(err, kServerError)) << err.substr(0, 2000);
      // The output pipe was full, and the later answers were never written.
      const std::string out = server.DrainStdout();
      EXPECT_GE(out.size(), kPipeCapacity / 2);
      EXPECT_FALSE(Contains(out, R"("id":200,)"));
    } else {
      // The pipe was full: the closing line could not be written, and the
      // attempt did not hold the process up.
      EXPECT_GE(err.size(), kPipeCapacity / 2) << err.substr(0, 2000);
    }
  }
}

}  // namespace
}  // namespace orvane::testing
