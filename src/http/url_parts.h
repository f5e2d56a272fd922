#pragma once
// The portable URL parser, built on every platform: on Windows beneath
// JoinUrl and SameOrigin (url.h, in portable_url.cpp) and used by the WinHTTP
// exchange to split a request URL and to resolve a redirect's Location; on
// Linux tested against libcurl's parser. Only http and https URLs parse.

#include <string>
#include <string_view>

#include "result.h"

namespace orvane::http {

// One absolute http(s) URL, split. Serialize() gives it back in normal form:
// the scheme in lower case, dot segments of the path removed, an empty path
// made "/", a given port written as a plain decimal number.
struct UrlParts {
  std::string scheme;  // "http" or "https"
  bool has_userinfo = false;
  std::string userinfo;  // before the "@", as given
  std::string host;      // percent-decoded; an IPv6 address in brackets, zone included
  std::string port;      // as a decimal number, or "" when the URL gives none
  int port_number = 0;   // the port given, or the scheme's default
  std::string path;      // starts with "/"
  bool has_query = false;
  std::string query;  // after the "?"
  bool has_fragment = false;
  std::string fragment;  // after the "#"

  bool secure() const { return scheme == "https"; }
  // The host as a name server or socket takes it: without the brackets and
  // the zone of an IPv6 address.
  std::string BareHost() const;
  // The path and the query, as the request line carries them.
  std::string Target() const;
  std::string Serialize() const;
};

// Parses an absolute http or https URL. The error says why it does not
// parse, e.g. "Bad hostname" or "Unsupported URL scheme".
Expected<UrlParts> ParseUrl(std::string_view url);

// Resolves the reference |ref| (a Location header's value) against the
// absolute URL |base|: an absolute reference stands alone, a relative one
// replaces the end of |base| as usual for links. Spaces, control bytes and
// bytes beyond ASCII in |ref| are percent-encoded first. The result is in
// normal form (see UrlParts).
Expected<std::string> ResolveUrl(std::string_view base, std::string_view ref);

// JoinUrl and SameOrigin (url.h) by this parser: what the Windows build's
// url.h answers; on Linux libcurl's parser answers them.
Expected<std::string> JoinParsedUrl(std::string_view base, std::string_view path);
bool SameParsedOrigin(std::string_view a, std::string_view b);

}  // namespace orvane::http
