// URL joining and origins.

#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::http {
namespace {

TEST(SameOrigin, SchemeHostAndPortDecide) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://api.example/x", "http://api.example/y?q=1", true},
      {"http://api.example/", "http://api.example:80/", true},
      {"https://api.example/", "https://api.example:443/z", true},
      {"http://API.Example/", "HTTP://api.example/", true},
      {"http://[::1]:80/", "http://[::1]/", true},
      {"http://127.0.0.1:8012/a", "http://127.0.0.1:8012/b", true},
      {"https://api.example/", "http://api.example/", false},
      {"https://api.example:443/", "http://api.example:443/", false},
      {"http://api.example/", "http://api.example:8080/", false},
      {"http://api.example/", "https://api.example:80/", false},
      {"http://api.example/", "http://other.example/", false},
      {"http://api.example/", "http://api.example.other/", false},
      {"http://127.0.0.1:8012/", "http://localhost:8012/", false},
      {"http://127.0.0.1:8012/", "http://127.0.0.1:8013/", false},
      {"http://api.example/", "ftp://api.example/", false},
      {"http://api.example/", "not a url", false},
      {"http://api.example/", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(SameOrigin(c.a, c.b), c.same);
    EXPECT_EQ(SameOrigin(c.b, c.a), c.same);
  }
}

TEST(JoinUrl, JoinsAndCleansThePath) {
  const struct {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:8012/", "/open/v1/user_info", "http://127.0.0.1:8012/open/v1/user_info"},
      {"http://127.0.0.1:8012", "/open/v1/user_info", "http://127.0.0.1:8012/open/v1/user_info"},
      {"https://api.host.example/api", "/open/v1/video",
       "https://api.host.example/api/open/v1/video"},
      {"https://api.host.example/api/", "open/v1/video",
       "https://api.host.example/api/open/v1/video"},
      {"https://h.example/a//b/", "//open//./v1/x/../video", "https://h.example/a/b/open/v1/video"},
      {"https://h.example/api", "/../../open", "https://h.example/open"},
      // A trailing slash of the endpoint path stays; the base's does not.
      {"https://h.example/api/", "/open/v1/", "https://h.example/api/open/v1/"},
      {"https://h.example/api/", "", "https://h.example/api"},
      {"http://h.example:9000/x", "/y", "http://h.example:9000/x/y"},
  };
  for (const auto& c : cases) {
    const Expected<std::string> url = http::JoinUrl(c.base, c.path);
    EXPECT_EQ(url.value_or("<" + (url ? "" : url.error()) + ">"), c.url)
        << c.base << " + " << c.path;
  }
  for (const char* bad : {"", "not a url", "http://h.example:99999/", "http://[::1/"}) {
    const Expected<std::string> url = http::JoinUrl(bad, "/open/v1/x");
    ASSERT_FALSE(url) << bad;
    EXPECT_NE(url.error().find(bad), std::string::npos) << url.error();
  }
}

}  // namespace
}  // namespace orvane::http
