// The token endpoint and the account's limits and usage.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "sandbox.h"
#include "sandbox_fixture.h"
#include "support/endpoints.h"

namespace orvane::mock {
namespace {

using orvane::testing::kTokenPath;
using orvane::testing::PathOf;

// A missing secret, one of the wrong type and a wrong one have different codes, while a wrong
// secret and a wrong app share one, so the answer does not tell which half was wrong.
TEST_F(SandboxTest, TokenEndpointAcceptsOnlyTheConfiguredApplication) {
  struct Case {
    const char* name;
    Json body;
    int code;
  };
  const Case cases[] = {
      {"right pair", {{"app_id", "sandbox-app"}, {"secret_key", "sandbox-secret"}}, kCodeOk},
      {"wrong secret", {{"app_id", "sandbox-app"}, {"secret_key", "guess"}}, kCodeBadCredentials},
      {"wrong app", {{"app_id", "other"}, {"secret_key", "sandbox-secret"}}, kCodeBadCredentials},
      {"no secret", {{"app_id", "sandbox-app"}}, kCodeMissingParameter},
      {"secret not text", {{"app_id", "sandbox-app"}, {"secret_key", 7}}, kCodeInvalidParameter},
  };
  std::set<std::string> tokens;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = IssueToken(c.body);
    if (c.code != kCodeOk) {
      ASSERT_TRUE(outcome.fault);
      EXPECT_EQ(outcome.fault->code, c.code);
      EXPECT_FALSE(outcome.fault->msg.empty());
      // A refused row ends here, as the checks below read a token from the data.
      continue;
    }
    ASSERT_FALSE(outcome.fault);
    // The expiry is a point in time, not a length: a start of 1000.9 would give 1000 + 7200 =
    // 8200.
    EXPECT_EQ(outcome.data.at("expire_in").get<int64_t>(),
              static_cast<int64_t>(std::floor(kStart)) + 7200);
    const std::string token = outcome.data.at("access_token").get<std::string>();
    EXPECT_FALSE(token.empty());
    tokens.insert(token);
    tokens.insert(IssueToken(c.body).data.at("access_token").get<std::string>());
    // A repeated token would leave the set at 1. The count of 2 also relies on the table having a
    // single kCodeOk row; a second one would make it 4.
    EXPECT_EQ(tokens.size(), 2u) << "each request gets a fresh token";
  }
  const Outcome not_json = Raw("POST", kTokenPath, "app_id=sandbox-app", {});
  ASSERT_TRUE(not_json.fault);
  EXPECT_EQ(not_json.fault->code, kCodeMalformed);
}

TEST_F(SandboxTest, AccountLimitsAndUsageAreKept) {
  const WorkKind& persons = kKinds[2];
  std::vector<std::string> ids;
  for (int i = 0; i < kPersonLimit; ++i) ids.push_back(CreateId(persons));
  const Outcome over = Call("POST", persons.create_path, *persons.create_body, Token());
  ASSERT_TRUE(over.fault);
  EXPECT_EQ(over.fault->code, kCodeLimit);
  // The count still equals the limit, so the refused creation was not added to it.
  EXPECT_EQ(Api("GET", PathOf("get_user_info")).at("custom_person_nums"), kPersonLimit);
  // Deleting one frees a place, which the next creation needs to succeed.
  Api("POST", persons.delete_path, {{"id", ids[0]}});
  EXPECT_FALSE(CreateId(persons).empty());

  const std::string video = CreateId(kKinds[3]);
  now_ = kStart + kWork;
  const int duration = Read(kKinds[3], video).at("duration").get<int>();
  // Without this, a duration of 0 would match an untouched usage counter below.
  EXPECT_GT(duration, 0);
  EXPECT_EQ(Api("GET", PathOf("get_user_info")).at("video_create_seconds"), duration);
}

}  // namespace
}  // namespace orvane::mock
