#pragma once
// The rule for the URLs of OAuth: the authorization server's issuer, its
// JWKS and this server's public URL are https, or http only for a loopback
// host (so that a provider can run beside the tests). Portable.

#include <string>
#include <string_view>

#include "result.h"

namespace orvane::oauth {

// |url| itself when it is an absolute https URL, or an http one whose host is
// localhost, a 127.0.0.0/8 address or [::1], with no query and no fragment;
// otherwise why not, naming |what| (e.g. "MCP_OAUTH_ISSUER").
Expected<std::string> CheckOAuthUrl(std::string_view what, std::string_view url);

// The origin of the absolute URL |url| ("https://host[:port]") and its path
// without a final "/" ("" for none), or why it does not parse.
struct OriginAndPath {
  std::string origin;
  std::string path;
};
Expected<OriginAndPath> SplitUrl(std::string_view url);

}  // namespace orvane::oauth
