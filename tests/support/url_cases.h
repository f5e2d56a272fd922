#pragma once
// The cases of URL handling that every implementation must answer alike:
// origins (the redirect rule) and the joining of the base URL with an
// endpoint path. Plain data, for the unit tests and the checks of the
// Windows build.

namespace orvane::testing {

struct OriginCase {
  const char* a;
  const char* b;
  bool same;  // the same origin, either way round
};

inline constexpr OriginCase kOriginCases[] = {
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

struct JoinCase {
  const char* base;
  const char* path;
  const char* url;
};

inline constexpr JoinCase kJoinCases[] = {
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

// Base URLs that do not parse: joining fails with `parse "BASE": why`.
inline constexpr const char* kUnparsableBases[] = {"", "not a url", "http://h.example:99999/",
                                                   "http://[::1/"};

}  // namespace orvane::testing
