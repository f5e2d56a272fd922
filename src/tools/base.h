#pragma once
// The tool registry and the declarative form of tool definitions.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp/types.h"
#include "service/base.h"

namespace orvane::tools {

// One registry entry: a tool's definition and its handler.
struct MapReflection {
  mcp::ToolDefinition Tool;
  mcp::ToolHandler Func;
};

// The registry of all 18 tools, keyed by a registry key that the client never
// sees. Built once on first use and never changed afterwards.
const std::map<std::string, MapReflection>& ToolMap();

enum class ArgType { kString, kNumber, kObject };

// One top-level argument of a tool, as declared in the tool group's table.
struct ArgDecl {
  const char* name;
  ArgType type;
  const char* description;
  bool required = false;                      // appended to the tool's "required" list
  std::optional<double> default_value = {};   // number arguments only
  std::vector<std::string> enum_values = {};  // allowed strings, in order
  const char* properties_json = nullptr;      // object arguments: nested properties, as JSON text
  std::vector<std::string> nested_required = {};  // object arguments: their own "required" list
};

struct ToolDecl {
  const char* name;
  const char* description;
  std::vector<ArgDecl> args;
};

// Builders for the argument tables of the tool groups.
// A string argument, with its allowed values when |enum_values| is not empty.
ArgDecl String(const char* name, const char* description,
               std::vector<std::string> enum_values = {});
// A number argument with its default.
ArgDecl Number(const char* name, const char* description, double default_value);
// An object argument: its nested properties as JSON text, listed as given,
// and its own "required" list.
ArgDecl Object(const char* name, const char* description, const char* properties_json,
               std::vector<std::string> nested_required = {});
// |arg|, marked for the tool's "required" list.
ArgDecl Required(ArgDecl arg);

// The tool as listed: annotations (destructiveHint, openWorldHint), description,
// inputSchema (properties, required when not empty, type "object") and name.
mcp::ToolDefinition BuildTool(const ToolDecl& decl);

// The handler of a forwarding tool: builds a client for the call, runs |op|
// with the call's arguments and returns the reply body as the one text item,
// or a failure result together with the error.
using Operation = service::ApiResult (*)(service::OrvaneOpenApiService&, const service::Params&);
mcp::HandlerOutcome Forward(const mcp::CallContext& ctx, const mcp::CallToolRequest& request,
                            Operation op);

}  // namespace orvane::tools
