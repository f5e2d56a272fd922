#include "support/token_reply.h"

#include "json/writer.h"

namespace orvane::testing {

std::string TokenReply(const std::string& token, long long expire_in) {
  std::string body = R"({"code":0,"msg":"success","data":{"access_token":)";
  json::WriteString(token, &body);
  return body + R"(,"expire_in":)" + std::to_string(expire_in) + "}}";
}

}  // namespace orvane::testing
