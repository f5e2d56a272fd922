#pragma once
// The server's settings: one immutable value built once at start from the
// environment and passed to what needs it. There are no command-line options
// and no configuration file.

#include <string>
#include <string_view>

namespace orvane::settings {

struct Settings {
  std::string env;         // ENV: selects the Open API base URL
  std::string base_url;    // the Open API base URL that |env| selects
  std::string app_id;      // APP_ID
  std::string app_secret;  // APP_SECRET
  std::string source_dir;  // SOURCE_DIR: folder of the token cache file
};

// The Open API base URL for |env|, compared exactly: "test" selects the test
// host (https, path "/"), "local" http://127.0.0.1:8012/, anything else the
// production host (https, path "/api").
std::string BaseUrlFor(std::string_view env);

// Reads ENV, APP_ID, APP_SECRET and SOURCE_DIR; an unset variable reads as "".
Settings FromEnvironment();

}  // namespace orvane::settings
