#pragma once
// The server's settings. The four environment variables are read once by
// Init before serving and only read afterwards; there are no command-line
// options and no configuration file.

#include <string>

namespace orvane::config {

extern std::string Env;        // ENV: selects the Open API base URL
extern std::string AppId;      // APP_ID
extern std::string AppSecret;  // APP_SECRET
extern std::string SourceDir;  // SOURCE_DIR: folder of the token cache file

// Reads ENV, APP_ID, APP_SECRET and SOURCE_DIR.
void Init();

// The Open API base URL for Env, compared exactly: "test" selects the test
// host (https, path "/"), "local" http://127.0.0.1:8012/, anything else the
// production host (https, path "/api").
const std::string& GetOpenAPIHost();

}  // namespace orvane::config
