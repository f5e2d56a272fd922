/*
 * Copies the settings from the environment into globals and derives the Open API base URL from one
 * of them, so a later change to Env alone does not move the host.
 */
#include "config/config.h"

#include <cstdlib>

#ifndef ORVANE_PRODUCTION_HOST
#define ORVANE_PRODUCTION_HOST "openapi.orvane.example"
#endif
#ifndef ORVANE_TEST_HOST
#define ORVANE_TEST_HOST "openapi-test.orvane.example"
#endif

namespace orvane::config {

std::string Env;
std::string AppId;
std::string AppSecret;
std::string SourceDir;

namespace {

std::string Read(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as empty, since building a string from a null pointer is undefined.
  return v == nullptr ? std::string() : std::string(v);
}

std::string BaseUrlFor(const std::string& env) {
  if (env == "test") return "https://" ORVANE_TEST_HOST "/";
  if (env == "local") return "http://127.0.0.1:8012/";
  return "https://" ORVANE_PRODUCTION_HOST "/api";
}

// Before Init runs, the host is already the production one.
std::string g_host = BaseUrlFor("");

}  // namespace

void Init() {
  Env = Read("ENV");
  AppId = Read("APP_ID");
  AppSecret = Read("APP_SECRET");
  SourceDir = Read("SOURCE_DIR");
  g_host = BaseUrlFor(Env);
}

const std::string& GetOpenAPIHost() { return g_host; }

}  // namespace orvane::config
