#include "remote/front_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "oauth/url_rules.h"
#include "platform/platform.h"

namespace orvane::remote {
namespace {

constexpr size_t kMaxBound = 1000000;
// The most MCP_MAX_BUFFERED_BYTES may be: 1 TiB, or what a size holds.
constexpr size_t kMaxBytesBound =
    static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 40, std::numeric_limits<size_t>::max()));

// The whole number in the variable |name|, from 1 to |most|; |fallback|
// when it is unset or empty. A value that is none sets |*error| (the first).
size_t Bound(const char* name, size_t fallback, std::string* error, size_t most = kMaxBound) {
  const std::string text = platform::GetEnv(name);
  if (text.empty()) return fallback;
  size_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc() && ptr == end && value >= 1 && value <= most) return value;
  if (error->empty()) {
    *error = std::string(name) + " is \"" + text.substr(0, 64) +
             "\", not a whole number from 1 to " + std::to_string(most);
  }
  return fallback;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The OAuth settings into |s|; the first that is wrong sets |s->error|.
void ReadOAuth(FrontSettings* s) {
  s->oauth_issuer = platform::GetEnv("MCP_OAUTH_ISSUER");
  s->public_url = platform::GetEnv("MCP_PUBLIC_URL");
  const std::string scopes = platform::GetEnv("MCP_OAUTH_SCOPES");
  std::string_view rest = scopes;
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
    const std::string_view one = Trim(rest.substr(0, blank));
    if (!one.empty()) s->oauth_scopes.emplace_back(one);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  if (s->oauth_issuer.empty() || !s->error.empty()) return;
  for (const std::string& scope : s->oauth_scopes) {
    // RFC 6749 3.3: a scope token is printable ASCII but for '"' and '\\'.
    const bool fits = std::all_of(scope.begin(), scope.end(), [](char c) {
      return c >= 0x21 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (!fits) {
      s->error = "MCP_OAUTH_SCOPES holds \"" + scope.substr(0, 64) +
                 "\", not a scope: printable ASCII without '\"' and '\\', split by spaces";
      return;
    }
  }
  if (s->public_url.empty()) {
    s->error =
        "MCP_OAUTH_ISSUER is set but MCP_PUBLIC_URL is not: set it to this server's URL as "
        "clients reach it, e.g. https://mcp.example.com/mcp";
    return;
  }
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"MCP_OAUTH_ISSUER", &s->oauth_issuer},
        {"MCP_PUBLIC_URL", &s->public_url}}) {
    if (Expected<std::string> ok = oauth::CheckOAuthUrl(name, *value); !ok) {
      s->error = ok.error().text;
      return;
    }
  }
}

}  // namespace

FrontSettings FrontSettingsFromEnvironment() {
  FrontSettings s;
  const std::string origins = platform::GetEnv("MCP_ALLOWED_ORIGINS");
  std::string_view rest = origins;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view one = Trim(rest.substr(0, comma));
    if (!one.empty()) s.allowed_origins.emplace_back(one);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  s.keys_file = platform::GetEnv("MCP_API_KEYS_FILE");
  s.allow_unauthenticated = platform::GetEnv("MCP_ALLOW_UNAUTHENTICATED") == "1";
  s.expose_access_token = platform::GetEnv("MCP_EXPOSE_ACCESS_TOKEN") == "1";
  s.max_connections = Bound("MCP_MAX_CONNECTIONS", kDefaultMaxConnections, &s.error);
  s.max_calls = Bound("MCP_MAX_CALLS", kDefaultMaxCalls, &s.error);
  s.max_buffered_bytes =
      Bound("MCP_MAX_BUFFERED_BYTES", kDefaultMaxBufferedBytes, &s.error, kMaxBytesBound);
  ReadOAuth(&s);
  return s;
}

Expected<AccessMode> ChooseAccess(const FrontSettings& settings, std::string_view address,
                                  bool loopback) {
  if (!settings.oauth_issuer.empty()) return AccessMode::kOAuth;
  if (!settings.keys_file.empty()) return AccessMode::kKeys;
  if (settings.allow_unauthenticated) return AccessMode::kUnauthenticated;
  if (loopback) return AccessMode::kLoopbackOnly;
  return Fail("refusing to serve " + std::string(address) +
              " without access control: set MCP_API_KEYS_FILE to a file of keys, or "
              "MCP_ALLOW_UNAUTHENTICATED=1 where the network itself guards the server");
}

std::string_view AccessModeName(AccessMode mode) {
  switch (mode) {
    case AccessMode::kKeys:
      return "bearer keys";
    case AccessMode::kUnauthenticated:
      return "unauthenticated";
    case AccessMode::kOAuth:
      return "OAuth";
    case AccessMode::kLoopbackOnly:
      return "loopback only";
  }
  return "";
}

}  // namespace orvane::remote
