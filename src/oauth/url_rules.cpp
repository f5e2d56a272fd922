#include "oauth/url_rules.h"

#include "http/url_parts.h"

namespace orvane::oauth {
namespace {

bool LoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as a dotted address.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

std::string Shown(std::string_view url) {
  std::string shown(url.substr(0, 128));
  if (url.size() > 128) shown += "...";
  return "\"" + shown + "\"";
}

}  // namespace

Expected<std::string> CheckOAuthUrl(std::string_view what, std::string_view url) {
  Expected<http::UrlParts> parts = http::ParseUrl(url);
  const std::string named = std::string(what) + " " + Shown(url);
  if (!parts) return Fail(named + " is not a URL: " + parts.error().text);
  if (parts->has_query || parts->has_fragment) {
    return Fail(named + " has a query or a fragment: give the URL without them");
  }
  if (parts->has_userinfo) return Fail(named + " holds a user name: give the URL without it");
  if (!parts->secure() && !LoopbackHost(parts->host)) {
    return Fail(named + " is not https: http is accepted only for a loopback host");
  }
  return std::string(url);
}

Expected<OriginAndPath> SplitUrl(std::string_view url) {
  Expected<http::UrlParts> parts = http::ParseUrl(url);
  if (!parts) return Fail("parse " + Shown(url) + ": " + parts.error().text);
  OriginAndPath out;
  out.origin = parts->scheme + "://" + parts->host;
  if (!parts->port.empty()) out.origin += ":" + parts->port;
  out.path = parts->path;
  while (!out.path.empty() && out.path.back() == '/') out.path.pop_back();
  return out;
}

}  // namespace orvane::oauth
