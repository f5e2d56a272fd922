#include "mcp/jsonrpc.h"

#include <initializer_list>

#include "json/writer.h"
#include "log/log.h"
#include "messages.h"

namespace orvane::mcp {
namespace {

// Room kept for everything of an answer but its id and its one long text.
constexpr size_t kFrameBytes = 1024;

// The answer to |id| in place of one of |size| bytes.
std::string TooLarge(const AnswerId& id, size_t size) {
  const std::string message = "answer too large: " + std::to_string(size) + " bytes, more than " +
                              std::to_string(kMaxAnswerBytes);
  log::Line(std::string(messages::kErrorHandlingMessage).append(message));
  return ErrorResponse(id, kInternalError, message);
}

// The answer to |id| made of |parts|, each JSON text or, where |quoted| names
// it, a text to write as a JSON string; built in one buffer of its size with
// room for the line feed, or TooLarge when it would pass kMaxAnswerBytes.
struct Part {
  std::string_view text;
  bool quoted = false;
};
std::string Answer(const AnswerId& id, std::initializer_list<Part> parts) {
  // A quoted text is written at most six times as long (\u003c for <): a
  // short answer gets room for that, a long one is measured first, so that
  // its one buffer is just its size.
  constexpr size_t kUnmeasured = size_t{1} << 20;
  size_t size = id.head().size();
  for (const Part& part : parts) size += part.quoted ? 6 * part.text.size() + 2 : part.text.size();
  if (size > kUnmeasured) {
    size = id.head().size();
    for (const Part& part : parts) {
      size += part.quoted ? json::WrittenStringSize(part.text) : part.text.size();
    }
    if (size > kMaxAnswerBytes) return TooLarge(id, size);
  }
  std::string out;
  out.reserve(size + 1);
  out += id.head();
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

AnswerId::AnswerId(const Json& id) : head_(R"({"jsonrpc":"2.0","id":)") {
  // An id whose text leaves no room for a short answer is written as null.
  const size_t head = head_.size();
  if (!json::WriteBounded(id, kMaxAnswerBytes - kFrameBytes, &head_)) {
    head_.resize(head);
    head_ += "null";
    head_.shrink_to_fit();
  }
}

std::string ResultResponse(const AnswerId& id, std::string_view result) {
  return Answer(id, {{R"(,"result":)"}, {result}, {"}"}});
}

std::string ErrorResponse(const AnswerId& id, int code, std::string_view message) {
  const std::string number = std::to_string(code);
  return Answer(id,
                {{R"(,"error":{"code":)"}, {number}, {R"(,"message":)"}, {message, true}, {"}}"}});
}

std::string ToolResultResponse(const AnswerId& id, std::string_view text, bool is_error) {
  return Answer(id, {{R"(,"result":{"content":[{"type":"text","text":)"},
                     {text, true},
                     {is_error ? R"(}],"isError":true}})" : "}]}}"}});
}

std::string ResultResponse(const Json& id, std::string_view result) {
  return ResultResponse(AnswerId(id), result);
}

std::string ErrorResponse(const Json& id, int code, std::string_view message) {
  return ErrorResponse(AnswerId(id), code, message);
}

std::string ToolResultResponse(const Json& id, std::string_view text, bool is_error) {
  return ToolResultResponse(AnswerId(id), text, is_error);
}

}  // namespace orvane::mcp
