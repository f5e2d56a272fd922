// URL joining and origins over the portable parser (url_parts), for the
// Windows build: WinHTTP's URL cracking neither checks ports and host names
// strictly nor normalises the way the exchange's rules need.
#include <optional>
#include <string>
#include <utility>

#include "http/url.h"
#include "http/url_parts.h"
#include "text/path.h"

namespace orvane::http {
namespace {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The scheme, host and port of |url| in lower case, the zone of an IPv6
// address left out; nullopt when |url| does not parse.
std::optional<std::string> OriginOf(std::string_view url) {
  Expected<UrlParts> parts = ParseUrl(url);
  if (!parts) return std::nullopt;
  std::string host = parts->host;
  if (!host.empty() && host[0] == '[') host = "[" + parts->BareHost() + "]";
  return parts->scheme + "\n" + LowerAscii(host) + "\n" + std::to_string(parts->port_number);
}

}  // namespace

Expected<std::string> JoinUrl(std::string_view base, std::string_view path) {
  Expected<UrlParts> parts = ParseUrl(base);
  if (!parts) return Fail("parse \"" + std::string(base) + "\": " + parts.error());
  std::string joined = parts->path;
  joined.push_back('/');
  joined.append(path);
  std::string cleaned = orvane::path::Clean(joined);
  if (!path.empty() && path.back() == '/' && cleaned.back() != '/') cleaned.push_back('/');
  parts->path = std::move(cleaned);
  return parts->Serialize();
}

bool SameOrigin(std::string_view a, std::string_view b) {
  const std::optional<std::string> origin_a = OriginOf(a);
  return origin_a && origin_a == OriginOf(b);
}

}  // namespace orvane::http
