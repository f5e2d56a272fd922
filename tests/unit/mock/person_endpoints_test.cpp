// The digital persons: the public ones, paged through the query.

#include <gtest/gtest.h>

#include "sandbox.h"
#include "sandbox_fixture.h"
#include "support/endpoints.h"

namespace orvane::mock {
namespace {

using orvane::testing::PathOf;

TEST_F(SandboxTest, PublicPersonsPageThroughTheQuery) {
  const Json all = Api("GET", PathOf("list_common_dp"));
  ASSERT_GE(all.at("list").size(), 2u);
  const Json second = Api("GET", PathOf("list_common_dp"), {{"page", "2"}, {"page_size", "1"}});
  ASSERT_EQ(second.at("list").size(), 1u);
  EXPECT_EQ(second.at("list")[0], all.at("list")[1]);
  EXPECT_EQ(second.at("page_info").at("total_count"), all.at("list").size());
}

}  // namespace
}  // namespace orvane::mock
