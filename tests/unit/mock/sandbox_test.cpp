// The sandbox's route table and dispatch: every endpoint behind its token
// and method, replies in the shapes the server decodes, and within the size
// the server takes.

#include "sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "catalogue/registry.h"
#include "json/shape.h"
#include "json/writer.h"
#include "sandbox_fixture.h"
#include "support/endpoints.h"
#include "support/json_text.h"

namespace orvane::mock {
namespace {
using orvane::testing::PathOf;

using orvane::testing::ForwardingEndpoint;
using orvane::testing::kForwardingEndpoints;

// Every field of |shape| has a member in |value|, at every level (a record
// field may be matched in any letter case, as the server reads it).
void ExpectComplete(const Json& value, const json::Shape& shape, const std::string& where,
                    const std::set<std::string>& absent_ok) {
  switch (shape.kind) {
    case json::Kind::kRecordRef:
      if (!value.is_null()) ExpectComplete(value, *shape.element, where, absent_ok);
      return;
    case json::Kind::kList:
      for (const Json& item : value) ExpectComplete(item, *shape.element, where + "[]", absent_ok);
      return;
    case json::Kind::kRecord:
      for (const json::Field& field : shape.fields) {
        const Json* member = json::FindMember(value, field.key);
        if (member == nullptr) {
          EXPECT_TRUE(absent_ok.count(field.key)) << where << " lacks " << field.key;
          continue;
        }
        ExpectComplete(*member, *field.shape, where + "." + field.key, absent_ok);
      }
      return;
    default:
      return;
  }
}

TEST_F(SandboxTest, ToolEndpointsNeedAValidTokenAndTheirOwnMethod) {
  const std::string token = Token();
  for (const ForwardingEndpoint& endpoint : kForwardingEndpoints) {
    SCOPED_TRACE(endpoint.path);
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("forged")}) {
      const Outcome refused = Raw(endpoint.method, endpoint.path, "{}", bad);
      ASSERT_TRUE(refused.fault);
      EXPECT_EQ(refused.fault->code, kCodeBadToken);
    }
    const Outcome accepted = Raw(endpoint.method, endpoint.path, "{}", token);
    EXPECT_TRUE(!accepted.fault || accepted.fault->code != kCodeBadToken);

    const std::string other = std::string(endpoint.method) == "GET" ? "POST" : "GET";
    const Outcome wrong_method = Raw(other, endpoint.path, "{}", token);
    ASSERT_TRUE(wrong_method.fault);
    EXPECT_EQ(wrong_method.fault->code, kCodeMethodNotAllowed);
    EXPECT_NE(wrong_method.fault->msg.find(endpoint.method), std::string::npos);
  }

  now_ = kStart + 7199;
  EXPECT_FALSE(Call("GET", PathOf("get_user_info"), {}, token).fault);
  now_ = std::floor(kStart) + 7200;
  const Outcome expired = Call("GET", PathOf("get_user_info"), {}, token);
  ASSERT_TRUE(expired.fault);
  EXPECT_EQ(expired.fault->code, kCodeBadToken);

  const Outcome unknown = Raw("GET", "/open/v1/nothing", "", token);
  ASSERT_TRUE(unknown.fault);
  EXPECT_EQ(unknown.fault->code, kCodeNotFound);
}

TEST_F(SandboxTest, RepliesFitTheRecordsTheServerDecodes) {
  std::map<std::string, std::string> ids;  // read path -> id of an entity
  for (const WorkKind& kind : kKinds) ids[kind.read_path] = CreateId(kind);

  // Before, during and after the work: the records change, their shape must not.
  for (const double elapsed : {0.0, kWork / 2, kWork}) {
    now_ = kStart + elapsed;
    for (const ForwardingEndpoint& endpoint : kForwardingEndpoints) {
      SCOPED_TRACE(std::string(endpoint.path) + " after " + std::to_string(elapsed) + " s");
      // The payload shape that the server checks this tool's reply against.
      const json::Shape& shape = *catalogue::FindTool(endpoint.tool)->endpoint.payload;
      Json params = Json::object();
      for (const WorkKind& kind : kKinds) {
        if (endpoint.path == std::string(kind.create_path)) params = *kind.create_body;
        if (endpoint.path == std::string(kind.read_path))
          params = {{kind.id_key, ids[kind.read_path]}};
        if (kind.delete_path && endpoint.path == std::string(kind.delete_path)) {
          params = {{"id", CreateId(kind)}};
        }
      }
      const Json data = Api(endpoint.method, endpoint.path, params);
      ASSERT_FALSE(data.is_null());
      EXPECT_EQ(orvane::testing::Misfit(data, shape), std::nullopt);
      // The videos are paged under "page_info" like every other list of the
      // service; the record's own key "PageInfo" finds nothing.
      ExpectComplete(data, shape, endpoint.path, {"PageInfo"});
    }
  }
}

TEST_F(SandboxTest, LongestRepliesStayWithinTheServersReplyLimit) {
  // Free texts past their bounds are refused.
  struct TooLong {
    const WorkKind* kind;
    const char* pointer;
    size_t bytes;
    const char* label;
  };
  const TooLong too_long[] = {
      {&kKinds[0], "/text/text", kMaxTextBytes + 1, "text.text"},
      {&kKinds[1], "/name", kMaxNameBytes + 1, "name"},
      {&kKinds[1], "/model_type", kMaxNameBytes + 1, "model_type"},
      {&kKinds[2], "/name", kMaxNameBytes + 1, "name"},
  };
  for (const TooLong& c : too_long) {
    SCOPED_TRACE(std::string(c.kind->name) + " " + c.pointer);
    Json body = *c.kind->create_body;
    body[Json::json_pointer(c.pointer)] = std::string(c.bytes, 'x');
    const Outcome refused = Call("POST", c.kind->create_path, body, Token());
    ASSERT_TRUE(refused.fault);
    EXPECT_EQ(refused.fault->code, kCodeInvalidParameter);
    EXPECT_NE(refused.fault->msg.find(c.label), std::string::npos) << refused.fault->msg;
    body[Json::json_pointer(c.pointer)] = std::string(c.bytes - 1, 'x');
    EXPECT_FALSE(Call("POST", c.kind->create_path, body, Token()).fault);
  }

  // A full page of the largest voices, every byte of their texts escaped to six.
  const WorkKind& voices = kKinds[1];
  Json body = *voices.create_body;
  body["name"] = std::string(kMaxNameBytes, '\x01');
  body["model_type"] = std::string(kMaxNameBytes, '\x02');
  for (int64_t i = 0; i < kMaxPageSize; ++i) CreateId(voices);
  for (int64_t i = 0; i < kMaxPageSize; ++i) {
    ASSERT_FALSE(Call("POST", voices.create_path, body, Token()).fault);
  }
  const Outcome page =
      Call("POST", voices.list_path, {{"page", 1}, {"page_size", kMaxPageSize}}, Token());
  ASSERT_FALSE(page.fault);
  ASSERT_EQ(page.data.at("list").size(), static_cast<size_t>(kMaxPageSize));
  const size_t page_bytes = EnvelopeText(page, "trace").size();
  EXPECT_GT(page_bytes, static_cast<size_t>(kMaxPageSize) * kMaxNameBytes * 12);
  EXPECT_LT(page_bytes, kServerReplyLimitBytes);

  // Finished audio tasks with the most sentences a text of the largest size holds.
  for (const std::string& piece : {std::string("."), std::string("\x01."), std::string("。")}) {
    SCOPED_TRACE(piece);
    std::string text;
    while (text.size() + piece.size() <= kMaxTextBytes) text += piece;
    Json task = kCreateAudioTask;
    task["text"]["text"] = text;
    const Json created = Api("POST", PathOf("create_audio_task"), task);
    now_ += kWork;
    const Outcome state =
        Call("POST", PathOf("get_audio_task_state"), {{"task_id", created.at("task_id")}}, Token());
    ASSERT_FALSE(state.fault);
    EXPECT_EQ(state.data.at("subtitles").size(), kMaxTextBytes / piece.size());
    EXPECT_LT(EnvelopeText(state, "trace").size(), kServerReplyLimitBytes);
  }
}

}  // namespace
}  // namespace orvane::mock
