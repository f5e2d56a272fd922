#pragma once
// A tool as "tools/list" shows it, built from its row.

#include "catalogue/tables.h"
#include "mcp/tool.h"

namespace orvane::catalogue {

// The tool as listed: annotations (destructiveHint, openWorldHint),
// description, inputSchema (properties, required when not empty, type
// "object") and name.
mcp::ToolDefinition ListedTool(const ToolRow& row);

}  // namespace orvane::catalogue
