#pragma once
// What the access token end-to-end tests share: the tool call that needs a
// token, the server's sealing of the cache file, and the answer to a call.

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "json/reader.h"
#include "openapi/token_cache.h"
#include "support/endpoints.h"
#include "support/json_text.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"

namespace orvane::testing {

// A tool whose call needs a token, and the Open API's reply to it.
inline constexpr const char* kToolPath = PathOf("get_user_info");
inline constexpr char kToolReply[] =
    R"({"code":0,"msg":"ok","data":{"name":"n","id":"u","custom_person_nums":1}})";

// The key the server seals its cache file with, for the test environment.
inline std::string SealingKey() {
  const auto env = LocalEnv("");
  std::string key;
  key = openapi::token_cache::DeriveKey(env.at("APP_ID"), env.at("APP_SECRET")).value_or("");
  EXPECT_FALSE(key.empty());
  return key;
}

// |plaintext| sealed under |key|, as a cache file holds it.
inline std::string Sealed(const std::string& key, const std::string& plaintext) {
  std::string sealed;
  sealed = openapi::token_cache::Seal(key, plaintext).value_or("");
  EXPECT_FALSE(sealed.empty());
  return sealed;
}

// The plaintext of the cache file at |path|, opened with the server's key.
inline std::string OpenCache(const std::string& path) {
  const Expected<std::string> opened = openapi::token_cache::Open(SealingKey(), ReadFile(path));
  EXPECT_TRUE(opened) << opened.error().text;
  return opened.value_or("");
}

// What a tools/call answer says: a result's text and error flag, or the
// JSON-RPC error's message.
struct Answer {
  bool is_error = false;
  std::string text;
  std::string rpc_error;
};

// Calls |tool| without arguments and reads its answer; a failure when it is no
// JSON-RPC answer or not one content item.
inline Answer CallTool(ServerProcess& server, const std::string& tool, int timeout_ms = 10000) {
  static int id = 0;
  ++id;
  const std::string line = server.Call(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                           R"(,"method":"tools/call","params":{"name":")" + tool +
                                           R"(","arguments":{}}})",
                                       timeout_ms);
  Json reply;
  Answer answer;
  if (orvane::testing::ParseInto(line, &reply) || !reply.is_object()) {
    ADD_FAILURE() << "not a JSON answer: " << line;
    return answer;
  }
  if (reply.contains("error")) {
    answer.rpc_error = reply["error"].value("message", "");
    return answer;
  }
  const Json& result = reply["result"];
  answer.is_error = result.value("isError", false);
  if (result.contains("content") && result["content"].size() == 1) {
    answer.text = result["content"][0].value("text", "");
  } else {
    ADD_FAILURE() << "not one content item: " << line;
  }
  return answer;
}

// The access_token header of |r|, or empty.
inline std::string HeaderToken(const RecordedRequest& r) {
  const auto it = r.headers.find("access_token");
  return it == r.headers.end() ? "" : it->second;
}

}  // namespace orvane::testing
