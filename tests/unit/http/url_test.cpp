// URL joining and origins, by each implementation.

#include "http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/url_parts.h"
#include "support/url_cases.h"

namespace orvane::http {
namespace {

// Both implementations answer the tables alike: libcurl's (the Linux
// build's) and the portable parser (the Windows build's).
const struct Implementation {
  // Printed in the failure trace, since both rows run through the same assertions and a failure
  // would not otherwise show which one broke.
  const char* name;
  bool (*same_origin)(std::string_view, std::string_view);
  Expected<std::string> (*join)(std::string_view, std::string_view);
} kImplementations[] = {
    {"libcurl", &SameOrigin, &JoinUrl},
    {"portable parser", &SameParsedOrigin, &JoinParsedUrl},
};

TEST(SameOrigin, SchemeHostAndPortDecide) {
  for (const Implementation& impl : kImplementations) {
    for (const auto& c : testing::kOriginCases) {
      SCOPED_TRACE(std::string(impl.name) + ": " + c.a + " vs " + c.b);
      // Asked in both orders: an answer must not depend on which URL comes first.
      EXPECT_EQ(impl.same_origin(c.a, c.b), c.same);
      EXPECT_EQ(impl.same_origin(c.b, c.a), c.same);
    }
  }
}

TEST(JoinUrl, JoinsAndCleansThePath) {
  for (const Implementation& impl : kImplementations) {
    SCOPED_TRACE(impl.name);
    for (const auto& c : testing::kJoinCases) {
      const Expected<std::string> url = impl.join(c.base, c.path);
      // A refused join becomes its error text in angle brackets, so a mismatch prints the reason.
      // The argument of value_or is evaluated even on success, hence the test of url before
      // error() is read.
      EXPECT_EQ(url.value_or("<" + (url ? "" : url.error().text) + ">"), c.url)
          << c.base << " + " << c.path;
    }
    for (const char* bad : testing::kUnparsableBases) {
      const Expected<std::string> url = impl.join(bad, "/open/v1/x");
      ASSERT_FALSE(url) << bad;
      // The base may stand anywhere in the message, since this check is shared by both
      // implementations.
      EXPECT_NE(url.error().text.find(bad), std::string::npos) << url.error().text;
    }
  }
}

}  // namespace
}  // namespace orvane::http
