#pragma once
// JSON-RPC 2.0 answers: the error codes the server uses and the answer forms,
// written as compact JSON text.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json.h"

namespace orvane::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;

// The longest answer line, line feed not counted. An answer that would be
// longer is never built: it is replaced by -32603 with the message "answer
// too large: N bytes, more than 67108864", which is logged once. An id too
// long to echo within the limit is answered as null. Each answer is built
// with room for the line feed that ends it.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// How every answer to one request begins, {"jsonrpc":"2.0","id":ID, with
// the request's id written once: the request itself need not be kept while
// it runs. An id too long to echo within the limit is written as null.
class AnswerId {
 public:
  explicit AnswerId(const Json& id);

  // '{"jsonrpc":"2.0","id":ID'.
  std::string_view head() const { return head_; }

 private:
  std::string head_;
};

// {"jsonrpc":"2.0","id":ID,"result":RESULT}; |result| is JSON text.
std::string ResultResponse(const AnswerId& id, std::string_view result);
// {"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":MESSAGE}}.
std::string ErrorResponse(const AnswerId& id, int code, std::string_view message);
// A tool result of one text item:
// {"jsonrpc":"2.0","id":ID,"result":{"content":[{"type":"text","text":TEXT}]}},
// with ,"isError":true after the content when |is_error|.
std::string ToolResultResponse(const AnswerId& id, std::string_view text, bool is_error);

// The same answers to |id|.
std::string ResultResponse(const Json& id, std::string_view result);
std::string ErrorResponse(const Json& id, int code, std::string_view message);
std::string ToolResultResponse(const Json& id, std::string_view text, bool is_error);

}  // namespace orvane::mcp
