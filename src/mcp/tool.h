#pragma once
// What a tool handler sees of the protocol: the call request, the result, and
// the handler type.

#include <functional>
#include <optional>
#include <string>

#include "json/json.h"
#include "result.h"

namespace orvane::mcp {

struct CallToolRequest {
  std::string name;
  // The call's "arguments" object; absent when the call has none (or null).
  std::optional<Json> arguments;
};

// A tool result: one text content item, flagged as an error or not.
struct CallToolResult {
  std::string text;
  bool is_error = false;
};

// A handler gives a result (a failed one too, flagged is_error) or an error.
// An error reaches the client as JSON-RPC error -32603 and carries no result.
// The handler owns the request: what it does not need, it lets go before it
// waits on anything.
using ToolHandler = std::function<Expected<CallToolResult>(CallToolRequest)>;

// What an asynchronous handler ends with: what a ToolHandler returns.
using ToolDone = std::function<void(Expected<CallToolResult>)>;
// A handler that does not hold the calling thread while it waits: it starts
// the call and returns, and calls |done| exactly once with the outcome, from
// any thread (from inside the handler too).
using AsyncToolHandler = std::function<void(CallToolRequest, ToolDone)>;

// A tool as the client sees it in "tools/list": its name and the whole JSON
// object (annotations, description, inputSchema, name), and what a titled
// listing (Dialect::titled_tools) shows instead of those annotations.
struct ToolDefinition {
  std::string name;
  Json json;
  std::string title = {};      // a short English name; the titled listing adds it as "title"
  Json annotations = nullptr;  // the titled listing's "annotations"; null: those of |json|
  bool owner_only = false;     // only for the account's owner (Dialect::owner_tools)
};

// A failure result (is_error true) holding |text|.
inline CallToolResult ErrorResult(std::string text) {
  return CallToolResult{std::move(text), true};
}

}  // namespace orvane::mcp
