/*
 * Extends and searches the call context, a linked list whose entries are shared between contexts.
 */
#include "mcp/types.h"

namespace orvane::mcp {

CallContext CallContext::With(std::string key, Json value) const {
  CallContext next;
  next.head_ = std::make_shared<const Entry>(Entry{std::move(key), std::move(value), head_});
  return next;
}

const Json* CallContext::Value(std::string_view key) const {
  for (const Entry* e = head_.get(); e != nullptr; e = e->next.get()) {
    // The pointer stays valid only while some context still holds this entry.
    if (e->key == key) return &e->value;
  }
  return nullptr;
}

CallToolResult ErrorResult(std::string text) { return CallToolResult{std::move(text), true}; }

}  // namespace orvane::mcp
