#include "mcp/jsonrpc.h"

#include <initializer_list>

#include "json/writer.h"
#include "log/log.h"
#include "messages.h"

namespace orvane::mcp {
namespace {

// Room kept for everything of an answer but its id and its one long text.
constexpr size_t kFrameBytes = 1024;

// '{"jsonrpc":"2.0","id":ID'. An id whose text leaves no room for a short
// answer is written as null.
std::string Envelope(const Json& id) {
  constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":)";
  std::string out(kHead);
  if (!json::WriteBounded(id, kMaxAnswerBytes - kFrameBytes, &out)) {
    out.resize(kHead.size());
    out += "null";
  }
  return out;
}

// The answer to |id| in place of one of |size| bytes.
std::string TooLarge(const Json& id, size_t size) {
  const std::string message = "answer too large: " + std::to_string(size) + " bytes, more than " +
                              std::to_string(kMaxAnswerBytes);
  log::Line(std::string(messages::kErrorHandlingMessage).append(message));
  return ErrorResponse(id, kInternalError, message);
}

// The answer to |id| made of |parts|, each JSON text or, where |quoted| names
// it, a text to write as a JSON string; built with room for the line feed, or
// TooLarge when it would pass kMaxAnswerBytes.
struct Part {
  std::string_view text;
  bool quoted = false;
};
std::string Answer(const Json& id, std::initializer_list<Part> parts) {
  std::string out = Envelope(id);
  // A quoted text is written at most six times as long (\u003c for <): only
  // when that could pass the limit is it measured first.
  size_t size = out.size(), most = out.size();
  for (const Part& part : parts) {
    size += part.text.size();
    most += part.quoted ? 6 * part.text.size() + 2 : part.text.size();
  }
  if (most > kMaxAnswerBytes) {
    size = out.size();
    for (const Part& part : parts) {
      size += part.quoted ? json::WrittenStringSize(part.text) : part.text.size();
    }
    if (size > kMaxAnswerBytes) return TooLarge(id, size);
  }
  out.reserve(size + 1);
  for (const Part& part : parts) {
    if (part.quoted) {
      json::WriteString(part.text, &out);
    } else {
      out += part.text;
    }
  }
  return out;
}

}  // namespace

std::string ResultResponse(const Json& id, std::string_view result) {
  return Answer(id, {{R"(,"result":)"}, {result}, {"}"}});
}

std::string ErrorResponse(const Json& id, int code, std::string_view message) {
  const std::string number = std::to_string(code);
  return Answer(id,
                {{R"(,"error":{"code":)"}, {number}, {R"(,"message":)"}, {message, true}, {"}}"}});
}

std::string ToolResultResponse(const Json& id, std::string_view text, bool is_error) {
  return Answer(id, {{R"(,"result":{"content":[{"type":"text","text":)"},
                     {text, true},
                     {is_error ? R"(}],"isError":true}})" : "}]}}"}});
}

}  // namespace orvane::mcp
