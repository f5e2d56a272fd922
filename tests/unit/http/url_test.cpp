// URL joining and origins.

#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

#include "support/url_cases.h"

namespace orvane::http {
namespace {

TEST(SameOrigin, SchemeHostAndPortDecide) {
  for (const auto& c : testing::kOriginCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(SameOrigin(c.a, c.b), c.same);
    EXPECT_EQ(SameOrigin(c.b, c.a), c.same);
  }
}

TEST(JoinUrl, JoinsAndCleansThePath) {
  for (const auto& c : testing::kJoinCases) {
    const Expected<std::string> url = http::JoinUrl(c.base, c.path);
    EXPECT_EQ(url.value_or("<" + (url ? "" : url.error().text) + ">"), c.url)
        << c.base << " + " << c.path;
  }
  for (const char* bad : testing::kUnparsableBases) {
    const Expected<std::string> url = http::JoinUrl(bad, "/open/v1/x");
    ASSERT_FALSE(url) << bad;
    EXPECT_NE(url.error().text.find(bad), std::string::npos) << url.error().text;
  }
}

}  // namespace
}  // namespace orvane::http
