// URL joining and origins over libcurl's URL parser.
#include <curl/curl.h>

#include <optional>
#include <utility>

#include "http/url.h"
#include "platform/unique_handle.h"
#include "text/path.h"

namespace orvane::http {
namespace {

using Url = platform::UniqueHandle<CURLU*, nullptr, &curl_url_cleanup>;
using CurlString = platform::UniqueHandle<char*, nullptr, &curl_free>;

// The scheme, host and port of |url|, each in lower case, the port given
// even when the URL leaves it to the scheme; nullopt when |url| does not parse.
std::optional<std::string> OriginOf(const std::string& url) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  const std::pair<CURLUPart, unsigned> parts[] = {
      {CURLUPART_SCHEME, 0}, {CURLUPART_HOST, 0}, {CURLUPART_PORT, CURLU_DEFAULT_PORT}};
  for (const auto& [part, flags] : parts) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), part, &raw, flags) != CURLUE_OK || raw == nullptr) {
      return std::nullopt;
    }
    CurlString text(raw);
    for (const char* c = text.get(); *c != '\0'; ++c) {
      origin.push_back(*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c);
    }
    origin.push_back('\n');  // cannot occur inside a part
  }
  return origin;
}

}  // namespace

Expected<std::string> JoinUrl(std::string_view base, std::string_view path) {
  const std::string base_str(base);
  auto fail = [&base_str](CURLUcode rc) {
    return Fail("parse \"" + base_str + "\": " + curl_url_strerror(rc));
  };
  Url url(curl_url());
  if (!url) return Fail("cannot create a URL parser");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base_str.c_str(), 0)) return fail(rc);
  char* raw_path = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_PATH, &raw_path, 0)) return fail(rc);
  CurlString base_path(raw_path);

  std::string joined(base_path.get());
  joined.push_back('/');
  joined.append(path);
  std::string cleaned = orvane::path::Clean(joined);
  if (!path.empty() && path.back() == '/' && cleaned.back() != '/') cleaned.push_back('/');

  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_PATH, cleaned.c_str(), 0)) return fail(rc);
  char* raw_url = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &raw_url, 0)) return fail(rc);
  CurlString full(raw_url);
  return std::string(full.get());
}

bool SameOrigin(std::string_view a, std::string_view b) {
  const std::optional<std::string> origin_a = OriginOf(std::string(a));
  return origin_a && origin_a == OriginOf(std::string(b));
}

}  // namespace orvane::http
