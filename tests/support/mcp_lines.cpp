#include "support/mcp_lines.h"

#include "json/writer.h"

namespace orvane::testing {

std::string CallLine(int id, const std::string& tool, const char* arguments) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/call","params":{"name":")" + tool + '"';
  if (arguments != nullptr) line += std::string(R"(,"arguments":)") + arguments;
  return line + "}}";
}

std::string TextResult(int id, const std::string& text) {
  std::string answer = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"result":{"content":[{"type":"text","text":)";
  json::WriteString(text, &answer);
  return answer + "}]}}";
}

std::string ErrorAnswer(int id, const std::string& message) {
  std::string answer =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":-32603,"message":)";
  json::WriteString(message, &answer);
  return answer + "}}";
}

}  // namespace orvane::testing
