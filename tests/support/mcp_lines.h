#pragma once
// Protocol lines that the end-to-end tests send and expect.

#include <string>

namespace orvane::testing {

// A ping with id 1, its answer, and the answer to a line that is not one JSON value.
inline constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
inline constexpr char kPong[] = R"({"jsonrpc":"2.0","id":1,"result":{}})";
inline constexpr char kParseError[] =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// A tools/call request for |tool|; |arguments| is JSON text, or null for none.
std::string CallLine(int id, const std::string& tool, const char* arguments);

// The answer of a successful tool call whose one text item is |text|.
std::string TextResult(int id, const std::string& text);

// The -32603 answer of a tool call that failed with |message|.
std::string ErrorAnswer(int id, const std::string& message);

}  // namespace orvane::testing
