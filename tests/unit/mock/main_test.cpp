// The sandbox's executable: it serves on loopback, stops cleanly on signals
// and refuses bad arguments.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "sandbox.h"
#include "support/child_process.h"
#include "support/endpoints.h"
#include "support/json_text.h"

namespace orvane::mock {
namespace {
using orvane::testing::kTokenPath;

using orvane::testing::ChildOptions;
using orvane::testing::ChildProcess;

// The executable as a child process, its standard error on a pipe; killed
// if it still runs when the test ends.
ChildProcess MockProcess(const std::vector<std::string>& args) {
  ChildOptions options;
  options.args = args;
  options.stop_signal = SIGKILL;
  return ChildProcess(ORVANE_MOCK_BINARY, options);
}

TEST(SandboxBinaryTest, ServesOnLoopbackAndStopsCleanlyOnSignals) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    ChildProcess mock =
        MockProcess({"--port", "0", "--quiet", "--app-id", "cli-app", "--app-secret", "cli-key"});
    const std::optional<std::string> rest = mock.WaitForStderr("listening on http://127.0.0.1:");
    ASSERT_TRUE(rest);
    const int port = std::atoi(rest->c_str());
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    auto reply = client.Post(kTokenPath, R"({"app_id":"cli-app","secret_key":"cli-key"})",
                             "application/json");
    ASSERT_TRUE(reply);
    Json envelope;
    ASSERT_EQ(orvane::testing::ParseInto(reply->body, &envelope), std::nullopt);
    EXPECT_EQ(envelope.at("code"), 0);

    // A second sandbox cannot take the same port and share its requests.
    ChildProcess second = MockProcess({"--port", std::to_string(port), "--quiet"});
    EXPECT_TRUE(second.WaitForStderr("cannot listen"));
    EXPECT_EQ(second.Wait(), 1);

    mock.Signal(sig);
    EXPECT_EQ(mock.Wait(), 0);
  }
}

TEST(SandboxBinaryTest, RefusesBadArgumentsWithoutListening) {
  ChildProcess mock = MockProcess({"--port", "not-a-port"});
  EXPECT_TRUE(mock.WaitForStderr("not a port number"));
  EXPECT_EQ(mock.Wait(), 2);
}

}  // namespace
}  // namespace orvane::mock
