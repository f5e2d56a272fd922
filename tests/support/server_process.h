#pragma once
// The built server as a child process over pipes, as an MCP client runs it.

#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_files.h"

namespace orvane::testing {

class ServerProcess : public ChildProcess {
 public:
  // Starts the server binary with exactly the environment |env| (plus PATH),
  // in the working folder |cwd| (empty: the current one). On destruction its
  // input is closed and it has 5 seconds to end before it is killed.
  explicit ServerProcess(const std::map<std::string, std::string>& env, const std::string& cwd = "",
                         const std::vector<std::string>& args = {});
};

// A standard environment for the server against the stub: ENV=local, an
// application id and secret, and SOURCE_DIR = |source_dir|.
std::map<std::string, std::string> LocalEnv(const std::string& source_dir);

}  // namespace orvane::testing
