// The sandbox's command line and environment.

#include "options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvane::mock {
namespace {

// Runs ParseOptions over tables of arguments, with a lookup function standing in for the process
// environment, so no real variable is read or set. The first table covers defaults, precedence and
// refusals, the second the --brotli-every count. Each case starts from fresh MockOptions, so
// nothing carries over from the one before.
TEST(SandboxOptionsTest, FlagsOverTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool ok;
    int port;
    std::string app_id;
    bool brotli;
  };
  // A flag beats its variable: with 9000 in the environment and 9100 as a flag, the port is 9100.
  // Values may follow as the next argument or after "=". In refused cases the columns after ok are
  // just fillers.
  const Case cases[] = {
      {{}, {}, true, 8012, "sandbox-app", false},
      {{},
       {{"ORVANE_MOCK_PORT", "9000"}, {"ORVANE_MOCK_BROTLI", "1"}},
       true,
       9000,
       "sandbox-app",
       true},
      {{"--port", "9100", "--app-id=demo"},
       {{"ORVANE_MOCK_PORT", "9000"}, {"ORVANE_MOCK_APP_ID", "env-app"}},
       true,
       9100,
       "demo",
       false},
      {{"--port=0", "--brotli"}, {}, true, 0, "sandbox-app", true},
      {{"--port", "70000"}, {}, false, 0, "", false},
      {{"--port", "80x"}, {}, false, 0, "", false},
      {{"--port"}, {}, false, 0, "", false},
      {{"--app-id", ""}, {}, false, 0, "", false},
      {{"--work-seconds", "-1"}, {}, false, 0, "", false},
      {{"--listen-everywhere"}, {}, false, 0, "", false},
      {{}, {{"ORVANE_MOCK_BROTLI", "maybe"}}, false, 0, "", false},
  };
  for (const Case& c : cases) {
    MockOptions options;
    const auto parsed = ParseOptions(
        c.args,
        [&](const char* name) -> const char* {
          // An unset variable is reported as null, which differs from one set to an empty string.
          const auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        &options);
    SCOPED_TRACE(c.args.empty() ? std::string("(no args)") : c.args[0]);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok) << (parsed ? "" : parsed.error().text);
    if (!c.ok) continue;
    EXPECT_EQ(options.host, "127.0.0.1");
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.sandbox.app_id, c.app_id);
    EXPECT_EQ(options.front.always_brotli, c.brotli);
    EXPECT_EQ(options.sandbox.file_base, "http://127.0.0.1:" + std::to_string(c.port) + "/files/");
  }

  struct Every {
    std::vector<std::string> args;
    bool ok;
    unsigned every;
  };
  // Without the flag the count is 0, the same as asking for 0; words, negative numbers and a
  // missing value are refused.
  const Every every_cases[] = {
      {{}, true, 0},
      {{"--brotli-every", "3"}, true, 3},
      {{"--brotli-every=0"}, true, 0},
      {{"--brotli-every", "two"}, false, 0},
      {{"--brotli-every", "-1"}, false, 0},
      {{"--brotli-every"}, false, 0},
  };
  for (const Every& c : every_cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no args)") : c.args.back());
    MockOptions options;
    const auto parsed = ParseOptions(
        c.args, [](const char*) { return nullptr; }, &options);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok) << (parsed ? "" : parsed.error().text);
    if (c.ok) {
      EXPECT_EQ(options.front.brotli_every, c.every);
    }
  }
}

}  // namespace
}  // namespace orvane::mock
