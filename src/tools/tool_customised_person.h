#pragma once
// The digital person tools: "list_common_dp" (the public persons) and the
// customised persons' "create_customised_person", "delete_customised_person",
// "customised_person", "list_customised_person".

#include "mcp/types.h"

namespace orvane::tools {

// "list_common_dp": the public digital persons. Sends no arguments.
mcp::ToolDefinition ListCommonDigitalPersonTool();
mcp::HandlerOutcome ListCommonDigitalPersonFunc(const mcp::CallContext& ctx,
                                                const mcp::CallToolRequest& request);

// "create_customised_person": trains a digital person from a material video.
mcp::ToolDefinition CreateCustomisedPersonTool();
mcp::HandlerOutcome CreateCustomisedPersonFunc(const mcp::CallContext& ctx,
                                               const mcp::CallToolRequest& request);

// "delete_customised_person": removes a customised digital person.
mcp::ToolDefinition DeleteCustomisedPersonTool();
mcp::HandlerOutcome DeleteCustomisedPersonFunc(const mcp::CallContext& ctx,
                                               const mcp::CallToolRequest& request);

// "customised_person": one customised digital person, its arguments sent as the query.
mcp::ToolDefinition GetCustomisedPersonTool();
mcp::HandlerOutcome GetCustomisedPersonFunc(const mcp::CallContext& ctx,
                                            const mcp::CallToolRequest& request);

// "list_customised_person": the customised digital persons. Declares no
// arguments, yet sends whatever the call carries.
mcp::ToolDefinition ListCustomisedPersonTool();
mcp::HandlerOutcome ListCustomisedPersonFunc(const mcp::CallContext& ctx,
                                             const mcp::CallToolRequest& request);

}  // namespace orvane::tools
