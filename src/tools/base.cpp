// PLACEHOLDER: replaced by the tool catalogue work.
#include "tools/base.h"

namespace orvane::tools {

const std::map<std::string, MapReflection>& ToolMap() {
  static const std::map<std::string, MapReflection> map;
  return map;
}
mcp::ToolDefinition BuildTool(const ToolDecl& decl) { return {decl.name, Json::object()}; }
mcp::HandlerOutcome Forward(const mcp::CallContext&, const mcp::CallToolRequest&, Operation) {
  return {std::nullopt, "not implemented"};
}

}  // namespace orvane::tools
