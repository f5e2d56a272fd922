#include "support/server_process.h"

namespace orvane::testing {
namespace {

ChildOptions ServerOptions(const std::map<std::string, std::string>& env, const std::string& cwd,
                           const std::vector<std::string>& args) {
  ChildOptions options;
  options.args = args;
  options.env = env;
  options.cwd = cwd;
  return options;
}

}  // namespace

ServerProcess::ServerProcess(const std::map<std::string, std::string>& env, const std::string& cwd,
                             const std::vector<std::string>& args)
    : ChildProcess(ORVANE_SERVER_BINARY, ServerOptions(env, cwd, args)) {}

std::map<std::string, std::string> LocalEnv(const std::string& source_dir) {
  return {{"ENV", "local"},
          {"APP_ID", "test-app"},
          {"APP_SECRET", "test-secret"},
          {"SOURCE_DIR", source_dir}};
}

}  // namespace orvane::testing
