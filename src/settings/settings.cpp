/*
 * Collects the settings from environment variables into one value. The ENV value picks the base
 * URL through BaseUrlFor, and the secret comes either straight from a variable or from a file.
 * Trouble with that file does not stop the build-up: it is recorded in the returned value, which
 * the caller has to check.
 */
#include "settings/settings.h"

#include <utility>

#include "platform/platform.h"

// The production and test hosts are deployment settings, given by the build.
#if !defined(ORVANE_PRODUCTION_HOST) || !defined(ORVANE_TEST_HOST)
#error "ORVANE_PRODUCTION_HOST and ORVANE_TEST_HOST come from the build (CMakeLists.txt)"
#endif

namespace orvane::settings {

std::string BaseUrlFor(std::string_view env) {
  if (env == "test") return "https://" ORVANE_TEST_HOST "/";
  if (env == "local") return "http://127.0.0.1:8012/";
  return "https://" ORVANE_PRODUCTION_HOST "/api";
}

Settings FromEnvironment() {
  Settings s;
  s.env = platform::GetEnv("ENV");
  s.base_url = BaseUrlFor(s.env);
  s.app_id = platform::GetEnv("APP_ID");
  s.app_secret = platform::GetEnv("APP_SECRET");
  s.secret_file = platform::GetEnv("APP_SECRET_FILE");
  s.source_dir = platform::GetEnv("SOURCE_DIR");
  // Tests for emptiness, so an APP_SECRET set to "" counts as unset and the file is tried.
  if (!s.app_secret.empty()) {
    s.secret_source = SecretSource::kVariable;
  } else if (!s.secret_file.empty()) {
    s.secret_source = SecretSource::kFile;
    auto secret =
        platform::ReadWholeFile(s.secret_file, kMaxSecretFileBytes, platform::Links::kFollow);
    if (secret) {
      s.app_secret = std::move(*secret);
    } else {
      s.secret_error = "APP_SECRET_FILE cannot be read: " + secret.error().text;
    }
    // "abc\r\n" becomes "abc"; spaces and inner line breaks stay.
    while (!s.app_secret.empty() && (s.app_secret.back() == '\n' || s.app_secret.back() == '\r')) {
      s.app_secret.pop_back();
    }
    // A secret file never leads to a token request with an empty secret.
    if (s.secret_error.empty() && s.app_secret.empty()) {
      // Reached only after a successful read, so a read error keeps its own text. A file of line
      // breaks alone also ends here.
      s.secret_error = "APP_SECRET_FILE holds no secret: " + s.secret_file + " is empty";
    }
  }
  return s;
}

}  // namespace orvane::settings
