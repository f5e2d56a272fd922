// URL joining and origins over the portable parser (url_parts), for the
// Windows build: WinHTTP's URL cracking neither checks ports and host names
// strictly nor normalises the way the exchange's rules need.
#include <string>

#include "http/url.h"
#include "http/url_parts.h"

namespace orvane::http {

Expected<std::string> JoinUrl(std::string_view base, std::string_view path) {
  return JoinParsedUrl(base, path);
}

bool SameOrigin(std::string_view a, std::string_view b) { return SameParsedOrigin(a, b); }

}  // namespace orvane::http
