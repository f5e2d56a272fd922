#pragma once
// The HTTP exchange beneath the Open API client, over libcurl.

#include <map>
#include <string>
#include <string_view>

#include "utils/common/reply_reader.h"
#include "utils/error.h"

namespace orvane::common {

using Headers = std::map<std::string, std::string>;

struct HttpResult {
  std::string body;  // the whole body, Brotli-decoded when marked "br"; partial on failure
  Error err;         // the HTTP client's error text
};

// Sends one request and reads the whole response. An empty |method| means GET,
// an empty |post_data| means no body. Each header is sent under its canonical
// name ("access_token" goes out as "Access_token"). The HTTP status is not
// looked at. Redirects are followed, at most 10, only within the origin of
// |url|: one to another origin fails the exchange before anything is sent
// there. 301/302 turn a POST into a bodiless GET, 303 any method but HEAD;
// 307/308 repeat method and body. 30 seconds bound the whole exchange, all
// hops together. A body over kMaxReplyBytes (after Brotli decoding) fails
// it. Connections are kept alive and reused by later calls to the same host.
HttpResult Request(std::string_view url, std::string_view method, std::string_view post_data,
                   const Headers& headers);

// Whether |a| and |b| have one origin: the same scheme, host and port, with
// letter case ignored and a default port equal to none. A URL that does not
// parse has no origin in common with any.
bool SameOrigin(std::string_view a, std::string_view b);

// A stand-in for the network: called by Request with its arguments instead
// of any exchange.
using ExchangeFn = HttpResult (*)(std::string_view url, std::string_view method,
                                  std::string_view post_data, const Headers& headers);
// Makes Request call |fn| from now on; nullptr restores the real exchange.
// For tests and fuzz targets only.
void SetExchangeForTesting(ExchangeFn fn);

// The canonical MIME form of a header name: the first letter and every letter
// after "-" in upper case, the others in lower case; a name holding a
// character not allowed in header names is returned as given.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace orvane::common
