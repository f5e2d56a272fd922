// The stored entities: listed by page newest first, deleted, and bounded in
// bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "sandbox.h"
#include "sandbox_fixture.h"

namespace orvane::mock {
namespace {

// Works through the rows of kKinds that have a list or delete path, using the fixture's in-process
// sandbox, and checks what the store keeps. Entities are made with CreateId, then listed or
// deleted through Api, which fails the test on a fault; where a fault is expected, Call is used
// and its Outcome inspected. The last test fills the store with voices until creation is refused,
// then relates stored_bytes() to the room set aside for tokens. Its steps build on one another, so
// their order matters.
TEST_F(SandboxTest, ListsPageNewestFirst) {
  for (const WorkKind& kind : kKinds) {
    if (kind.list_path == nullptr) continue;
    SCOPED_TRACE(kind.name);
    std::vector<std::string> created;
    // The clock stands still here, so all five share one time and newest first has to come from
    // the order of creation. Five is also kPersonLimit, so a higher count has to be weighed
    // against that limit.
    for (int i = 0; i < 5; ++i) created.push_back(CreateId(kind));
    struct Page {
      Json params;
      std::vector<std::string> ids;
      Json page_info;
    };
    // Five entities at two a page make three pages: page 3 holds just the oldest. Page 4 lies past
    // the end and gives an empty list with the same totals, not a fault. No parameters means page
    // 1 with size 10.
    const Page pages[] = {
        {{{"page", 1}, {"page_size", 2}},
         {created[4], created[3]},
         {{"page", 1}, {"size", 2}, {"total_count", 5}, {"total_page", 3}}},
        {{{"page", 3}, {"page_size", 2}},
         {created[0]},
         {{"page", 3}, {"size", 2}, {"total_count", 5}, {"total_page", 3}}},
        {{{"page", 4}, {"page_size", 2}},
         {},
         {{"page", 4}, {"size", 2}, {"total_count", 5}, {"total_page", 3}}},
        {Json::object(),
         {created[4], created[3], created[2], created[1], created[0]},
         {{"page", 1}, {"size", 10}, {"total_count", 5}, {"total_page", 1}}},
    };
    for (const Page& page : pages) {
      const Json data = Api("POST", kind.list_path, page.params);
      std::vector<std::string> ids;
      for (const Json& item : data.at("list")) ids.push_back(item.at("id").get<std::string>());
      EXPECT_EQ(ids, page.ids) << page.params.dump();
      EXPECT_EQ(data.at("page_info"), page.page_info);
    }
    // The kinds with a list path in kKinds all have a delete path too, so delete_path is not null
    // here.
    for (const std::string& id : created) Api("POST", kind.delete_path, {{"id", id}});
  }
}

TEST_F(SandboxTest, DeletesRemove) {
  for (const WorkKind& kind : kKinds) {
    if (kind.delete_path == nullptr) continue;
    SCOPED_TRACE(kind.name);
    const std::string kept = CreateId(kind);
    const std::string gone = CreateId(kind);
    EXPECT_EQ(Api("POST", kind.delete_path, {{"id", gone}}), gone);
    // Reading and deleting the removed id must both report it as not found, with the id in the
    // message. The literal key "id" fits because the one kind read by "task_id" has no delete path
    // and was skipped.
    for (const auto& [method, path] :
         {std::pair<std::string, std::string>{kind.read_method, kind.read_path},
          {"POST", kind.delete_path}}) {
      const Outcome again = Call(method, path, {{"id", gone}}, Token());
      ASSERT_TRUE(again.fault) << path;
      EXPECT_EQ(again.fault->code, kCodeNotFound);
      EXPECT_NE(again.fault->msg.find(gone), std::string::npos);
    }
    const Json list = Api("POST", kind.list_path);
    ASSERT_EQ(list.at("list").size(), 1u);
    EXPECT_EQ(list.at("list")[0].at("id"), kept);
    EXPECT_EQ(list.at("page_info").at("total_count"), 1);
  }
}

TEST_F(SandboxTest, StorageIsBoundedInBytesAndDeletingFreesRoom) {
  const WorkKind& voices = kKinds[1];
  Json body = *voices.create_body;
  body["name"] = std::string(kMaxNameBytes, 'n');
  std::vector<std::string> ids;
  std::optional<Fault> refusal;
  // The count is a stop for a store that never refuses; the assertion on refusal after the loop
  // then fails instead of the test running on.
  for (int64_t i = 0; i < 10000 && !refusal; ++i) {
    Outcome created = Call("POST", voices.create_path, body, Token());
    if (created.fault) {
      refusal = std::move(created.fault);
    } else {
      ids.push_back(created.data.get<std::string>());
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, kCodeStorageFull) << refusal->msg;
  EXPECT_NE(refusal->msg.find("storage is full"), std::string::npos) << refusal->msg;
  EXPECT_EQ(HttpStatusFor(kCodeStorageFull), 403);
  ASSERT_FALSE(ids.empty());

  // Full means near the bound: one more voice would have passed it.
  const size_t token_room = kMaxTokens * kTokenEntryBytes;
  // Token() caches its token, so the whole fill used a single one and one entry is subtracted.
  const size_t entity_bytes = sandbox_.stored_bytes() - kTokenEntryBytes;  // one token issued
  const size_t per_voice = entity_bytes / ids.size();
  EXPECT_GT(per_voice, kMaxNameBytes);
  EXPECT_LE(entity_bytes, kStoredBytes - token_room);
  // per_voice is an average rounded down, so the 8 bytes allow for a small difference in the size
  // of the next voice.
  EXPECT_GT(entity_bytes + per_voice + 8, kStoredBytes - token_room);

  // Tokens are still issued, and with as many as are kept the bound holds.
  for (size_t i = 1; i < kMaxTokens; ++i) {
    ASSERT_FALSE(IssueToken({{"app_id", "sandbox-app"}, {"secret_key", "sandbox-secret"}}).fault);
  }
  EXPECT_LE(sandbox_.stored_bytes(), kStoredBytes);
  // A token serialised takes no more than the room counted for it.
  const Outcome token = IssueToken({{"app_id", "sandbox-app"}, {"secret_key", "sandbox-secret"}});
  ASSERT_FALSE(token.fault);
  EXPECT_LE(json::Write(token.data).size(), kTokenEntryBytes);

  // Deleting frees room; the next id may be one digit longer, so the voice
  // made again has a name one byte shorter.
  const size_t full = sandbox_.stored_bytes();
  // This token is one beyond kMaxTokens, so the calls below use it and not the fixture's cached
  // one, which may no longer be kept.
  const std::string fresh_token = token.data.at("access_token").get<std::string>();
  ASSERT_FALSE(Call("POST", voices.delete_path, {{"id", ids.back()}}, fresh_token).fault);
  EXPECT_LT(sandbox_.stored_bytes(), full);
  body["name"] = std::string(kMaxNameBytes - 1, 'n');
  const Outcome again = Call("POST", voices.create_path, body, fresh_token);
  EXPECT_FALSE(again.fault) << again.fault.value_or(Fault{}).msg;
  // The same body succeeded just above and took up the freed room, so repeating it must be refused
  // again.
  const Outcome over = Call("POST", voices.create_path, body, fresh_token);
  ASSERT_TRUE(over.fault);
  EXPECT_EQ(over.fault->code, kCodeStorageFull);
}

}  // namespace
}  // namespace orvane::mock
