#pragma once
// The server's settings: one immutable value built once at start from the
// environment and passed to what needs it.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::settings {

// Where the application's secret came from.
enum class SecretSource {
  kNone,      // neither APP_SECRET nor APP_SECRET_FILE is set
  kVariable,  // APP_SECRET (which wins when both are set)
  kFile,      // the file that APP_SECRET_FILE names
};

// The largest secret file read.
inline constexpr size_t kMaxSecretFileBytes = size_t{64} << 10;

struct Settings {
  std::string env;         // ENV: selects the Open API base URL
  std::string base_url;    // the Open API base URL that |env| selects
  std::string app_id;      // APP_ID
  std::string app_secret;  // APP_SECRET, or the content of APP_SECRET_FILE
  SecretSource secret_source = SecretSource::kNone;
  std::string secret_file;  // APP_SECRET_FILE as set; "" when unset
  // Why the secret file gave no secret ("APP_SECRET_FILE cannot be read:
  // open PATH: no such file or directory", or "APP_SECRET_FILE holds no
  // secret: PATH is empty"); "" when it gave one, or was not used.
  std::string secret_error;
  std::string source_dir;  // SOURCE_DIR: folder of the token cache file
};

// The Open API base URL for |env|, compared exactly: "test" selects the test
// host (https, path "/"), "local" http://127.0.0.1:8012/, anything else the
// production host (https, path "/api").
std::string BaseUrlFor(std::string_view env);

// Reads ENV, APP_ID, APP_SECRET, APP_SECRET_FILE and SOURCE_DIR; an unset
// variable reads as "". When APP_SECRET is unset and APP_SECRET_FILE names a
// file, the secret is that file's content (links followed, at most
// kMaxSecretFileBytes) without its trailing CR and LF bytes.
Settings FromEnvironment();

}  // namespace orvane::settings
