#pragma once
// JSON-RPC 2.0 answers: the error codes the server uses and the two answer
// forms, written as compact JSON text.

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

// {"jsonrpc":"2.0","id":ID,"result":RESULT}; |result| is JSON text.
std::string ResultResponse(const Json& id, std::string_view result);
// {"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":MESSAGE}}.
std::string ErrorResponse(const Json& id, int code, std::string_view message);

}  // namespace orvane::mcp
