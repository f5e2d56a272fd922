#pragma once
// What a tool handler sees of the protocol: the call context, the call
// request, the result, and the handler and middleware function types.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/json/json.h"

namespace orvane::mcp {

// An immutable chain of key-value entries handed down one tool call. A layer
// extends it for the layers inside it; nothing is changed in place.
class CallContext {
 public:
  // A context with |key| = |value| in front of this one's entries.
  CallContext With(std::string key, Json value) const;
  // The value of the newest entry under |key|, or null when there is none.
  const Json* Value(std::string_view key) const;

 private:
  struct Entry {
    std::string key;
    Json value;
    std::shared_ptr<const Entry> next;
  };
  std::shared_ptr<const Entry> head_;
};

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

// What a handler returns: a result, an error, both or neither. When an error
// is present the client gets JSON-RPC error -32603 and the result is dropped.
struct HandlerOutcome {
  std::optional<CallToolResult> result;
  Error error;
};

using ToolHandler = std::function<HandlerOutcome(const CallContext&, const CallToolRequest&)>;
using ToolMiddleware = std::function<ToolHandler(ToolHandler)>;

// A tool as the client sees it in "tools/list": its name and the whole JSON
// object (annotations, description, inputSchema, name).
struct ToolDefinition {
  std::string name;
  Json json;
};

// Builds a failure result (is_error true) holding |text|.
CallToolResult ErrorResult(std::string text);

}  // namespace orvane::mcp
