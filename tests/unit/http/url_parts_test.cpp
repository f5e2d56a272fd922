// The portable URL parser (the Windows build's): the URL table every
// implementation answers alike, and the same answers as libcurl's parser
// (the Linux build's) over a generated list of URLs and redirect targets.

#include "http/url_parts.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/url_cases.h"

namespace orvane::http {
namespace {

// The origin and join tables are answered in url_test.cpp, by both
// implementations.

TEST(UrlParts, AnUnparsableBaseIsNamedFirst) {
  for (const char* bad : testing::kUnparsableBases) {
    const Expected<std::string> url = JoinParsedUrl(bad, "/open/v1/x");
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error().text.rfind("parse \"" + std::string(bad) + "\": ", 0), 0u)
        << url.error().text;
  }
}

// libcurl's answer for one URL: the parts the exchange uses, or nullopt when
// it refuses the URL.
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> CurlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

// "scheme host port path ?query", the parts both parsers give (the zone of
// an IPv6 address, which libcurl keeps apart, back in the host); nullopt when
// the URL is refused.
std::optional<std::string> CurlSplit(CURLU* u) {
  std::optional<std::string> host = CurlPart(u, CURLUPART_HOST);
  if (!host) return std::nullopt;
  if (std::optional<std::string> zone = CurlPart(u, CURLUPART_ZONEID)) {
    host->insert(host->size() - 1, "%25" + *zone);
  }
  std::string out;
  for (const auto& [part, flags] :
       {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
        std::pair{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT)},
        std::pair{CURLUPART_PATH, 0u}}) {
    std::optional<std::string> text = part == CURLUPART_HOST ? host : CurlPart(u, part, flags);
    if (!text) return std::nullopt;
    out.append(*text).push_back(' ');
  }
  if (std::optional<std::string> query = CurlPart(u, CURLUPART_QUERY)) {
    out.append("?").append(*query);
  }
  return out;
}

std::optional<std::string> CurlParse(const std::string& url) {
  CurlUrl u(curl_url());
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
  const std::optional<std::string> scheme = CurlPart(u.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return CurlSplit(u.get());
}

std::optional<std::string> PartsSplit(const UrlParts& parts) {
  std::string out = parts.scheme + " " + parts.host + " " + std::to_string(parts.port_number) +
                    " " + parts.path + " ";
  if (parts.has_query && !parts.query.empty()) out.append("?").append(parts.query);
  return out;
}

std::optional<std::string> OwnParse(const std::string& url) {
  const Expected<UrlParts> parts = ParseUrl(url);
  if (!parts) return std::nullopt;
  return PartsSplit(*parts);
}

// URLs made from every scheme, authority and rest below.
std::vector<std::string> GeneratedUrls() {
  const char* schemes[] = {"http://", "HTTPS://", "https:/", "ftp://", "http:///", "http:"};
  const char* authorities[] = {"api.example",
                               "API.Example:8080",
                               "127.0.0.1:8012",
                               "127.1",
                               "0x7f.0.0.1",
                               "2130706433",
                               "[::1]",
                               "[::1]:80",
                               "[fe80::1%25eth0]",
                               "user:pw@h.example",
                               "h.example:",
                               "h.example:65535",
                               "h.example:65536",
                               "h.example:08",
                               "h.example:x",
                               "h%2Eexample",
                               "h ex",
                               "",
                               "[::1",
                               "h.example:-1",
                               "h_x.example"};
  const char* rests[] = {"",     "/",          "/a/b",    "/a/./b/../c", "/../x",
                         "?q=1", "/p?q=1&r=2", "/p#frag", "/p?q#f",      "/a%20b",
                         "/%zz", "/a b",       "/\x01",   "/é",          "//double"};
  std::vector<std::string> urls;
  for (const char* s : schemes) {
    for (const char* a : authorities) {
      for (const char* r : rests) urls.push_back(std::string(s).append(a).append(r));
    }
  }
  return urls;
}

// Where the two parsers part. A host with a broken percent escape ("%zz"):
// libcurl keeps it as the name and fails only when resolving it; ours
// refuses the URL at once ("Bad hostname"), which is what the exchange needs
// of it anyway. Such URLs are checked for just that difference.
bool BrokenEscapeInHost(const std::string& url) {
  CurlUrl u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const std::optional<std::string> host = CurlPart(u.get(), CURLUPART_HOST);
  return host && host->find("%zz") != std::string::npos;
}

TEST(UrlParts, ParsesAsLibcurlDoes) {
  size_t broken_escapes = 0;
  for (const std::string& url : GeneratedUrls()) {
    const std::optional<std::string> curl = CurlParse(url);
    const std::optional<std::string> own = OwnParse(url);
    if (curl && BrokenEscapeInHost(url)) {
      ++broken_escapes;
      const Expected<UrlParts> parts = ParseUrl(url);
      ASSERT_FALSE(parts) << url;
      EXPECT_EQ(parts.error().text, "Bad hostname") << url;
      continue;
    }
    EXPECT_EQ(own.value_or("<refused>"), curl.value_or("<refused>")) << url;
  }
  EXPECT_GT(broken_escapes, 0u);
}

// Redirect targets: a Location resolved against the URL it came from. A
// reference of a fragment alone ("#g") is where the two part: libcurl (7.88)
// drops the base's last segment and query, ours keeps both, as RFC 3986 says
// (the same document); the exchange drops the fragment either way.
TEST(UrlParts, ResolvesAsLibcurlDoes) {
  const char* bases[] = {"http://h.example/a/b?q=1#f", "https://h.example:8443/a/",
                         "http://127.0.0.1:8012/open/v1/x"};
  const char* refs[] = {"c",
                        "/c",
                        "../c",
                        "../../../c",
                        "./c?x=1",
                        "?y=2",
                        "#g",
                        "//other.example/p",
                        "//other:81",
                        "http://x.example/y/../z",
                        "HTTPS://X.example",
                        "c/./d/../e",
                        "/a%20b",
                        ".",
                        "..",
                        "/c#frag",
                        "ftp://x/",
                        "http://h.example:99999/",
                        "c d",
                        "/é"};
  for (const char* base : bases) {
    for (const char* ref : refs) {
      SCOPED_TRACE(std::string(base) + " + " + ref);
      CurlUrl u(curl_url());
      ASSERT_EQ(curl_url_set(u.get(), CURLUPART_URL, base, 0), CURLUE_OK);
      std::optional<std::string> curl;
      if (curl_url_set(u.get(), CURLUPART_URL, ref, CURLU_URLENCODE) == CURLUE_OK) {
        const std::optional<std::string> scheme = CurlPart(u.get(), CURLUPART_SCHEME);
        if (scheme == "http" || scheme == "https") curl = CurlSplit(u.get());
      }
      const Expected<std::string> resolved = ResolveUrl(base, ref);
      const std::optional<std::string> own =
          resolved ? OwnParse(*resolved) : std::optional<std::string>();
      if (ref[0] == '#') {
        EXPECT_EQ(own.value_or("<refused>"), OwnParse(base).value_or("<base refused>"));
        EXPECT_EQ(resolved.value_or("<refused>").substr(resolved.value_or("").find('#')), ref);
        continue;
      }
      EXPECT_EQ(own.value_or("<refused>"), curl.value_or("<refused>"));
    }
  }
}

}  // namespace
}  // namespace orvane::http
