#include "mcp/jsonrpc.h"

#include "json/writer.h"

namespace orvane::mcp {
namespace {

std::string Envelope(const Json& id) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  json::Write(id, &out);
  return out;
}

}  // namespace

std::string ResultResponse(const Json& id, std::string_view result) {
  std::string out = Envelope(id);
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

std::string ErrorResponse(const Json& id, int code, std::string_view message) {
  std::string out = Envelope(id);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  json::WriteString(message, &out);
  out += "}}";
  return out;
}

}  // namespace orvane::mcp
