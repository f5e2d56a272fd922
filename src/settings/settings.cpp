#include "settings/settings.h"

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
  s.source_dir = platform::GetEnv("SOURCE_DIR");
  return s;
}

}  // namespace orvane::settings
