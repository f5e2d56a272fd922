#pragma once
// The HTTP front's settings, read once from the environment (MCP_*), and the
// access mode they give for a listening address.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace orvane::remote {

// The defaults of the bounds.
inline constexpr size_t kDefaultMaxConnections = 10000;
inline constexpr size_t kDefaultMaxCalls = 1024;
inline constexpr size_t kDefaultMaxBufferedBytes = size_t{1} << 30;  // 1 GiB

struct FrontSettings {
  // MCP_ALLOWED_ORIGINS, comma-separated, blanks around each dropped; empty:
  // no request with an Origin header is served.
  std::vector<std::string> allowed_origins;
  std::string keys_file;                            // MCP_API_KEYS_FILE
  bool allow_unauthenticated = false;               // MCP_ALLOW_UNAUTHENTICATED=1
  bool expose_access_token = false;                 // MCP_EXPOSE_ACCESS_TOKEN=1
  size_t max_connections = kDefaultMaxConnections;  // MCP_MAX_CONNECTIONS
  size_t max_calls = kDefaultMaxCalls;              // MCP_MAX_CALLS
  // MCP_MAX_BUFFERED_BYTES: the bytes held for request bodies and Open API
  // replies together.
  size_t max_buffered_bytes = kDefaultMaxBufferedBytes;
  // MCP_OAUTH_ISSUER: the authorization server whose access tokens (JWTs)
  // are accepted; empty: no OAuth. Checked by oauth::CheckOAuthUrl.
  std::string oauth_issuer;
  // MCP_PUBLIC_URL: this server's URL as clients reach it, the resource
  // every token must name in "aud"; required with MCP_OAUTH_ISSUER.
  std::string public_url;
  // MCP_OAUTH_SCOPES, space-separated: the scopes every token must hold.
  std::vector<std::string> oauth_scopes;
  // The first setting that could not be read, e.g. `MCP_MAX_CALLS is "x",
  // not a whole number from 1 to 1000000`; empty when all could be.
  std::string error;
};

// The settings from the environment.
FrontSettings FrontSettingsFromEnvironment();

enum class AccessMode {
  kKeys,             // every /mcp request carries one of the keys of MCP_API_KEYS_FILE
  kOAuth,            // MCP_OAUTH_ISSUER: an access token of that issuer, or one of the keys
  kUnauthenticated,  // MCP_ALLOW_UNAUTHENTICATED=1: the network is guarded otherwise
  kLoopbackOnly,     // no access setting: served on a loopback address only
};

// How access is controlled when serving on |address| (as given, for the
// error), a loopback one or not. OAuth comes first (the keys, when set too,
// are accepted beside it). Without any access setting a non-loopback
// address fails, in one line naming MCP_API_KEYS_FILE and
// MCP_ALLOW_UNAUTHENTICATED=1.
Expected<AccessMode> ChooseAccess(const FrontSettings& settings, std::string_view address,
                                  bool loopback);

// The access mode as --check and the start line name it.
std::string_view AccessModeName(AccessMode mode);

}  // namespace orvane::remote
