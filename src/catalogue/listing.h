#pragma once
// A tool as "tools/list" shows it, built from its row.

#include "catalogue/tables.h"
#include "mcp/tool.h"

namespace orvane::catalogue {

// The tool as listed: annotations (destructiveHint, openWorldHint),
// description, inputSchema (properties, required when not empty, type
// "object") and name; for a titled listing its title and the annotations of
// its effect; the token row marked for the account's owner alone.
mcp::ToolDefinition ListedTool(const ToolRow& row);

// The annotations of a tool with |effect|: openWorldHint true, and
// readOnlyHint true (kRead), destructiveHint false (kCreate) or true
// (kDelete).
Json EffectAnnotations(Effect effect);

}  // namespace orvane::catalogue
