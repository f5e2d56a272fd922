#pragma once
// The custom voice tools: "create_customised_audio", "delete_customised_audio",
// "get_customised_audio", "list_customised_audio".

#include "mcp/types.h"

namespace orvane::tools {

// "create_customised_audio": makes a custom voice from an audio file's URL.
mcp::ToolDefinition CreateCustomisedAudioManTool();
mcp::HandlerOutcome CreateCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                                 const mcp::CallToolRequest& request);

// "delete_customised_audio": removes a custom voice.
mcp::ToolDefinition DeleteCustomisedAudioManTool();
mcp::HandlerOutcome DeleteCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                                 const mcp::CallToolRequest& request);

// "get_customised_audio": one custom voice, its arguments sent as the query.
mcp::ToolDefinition GetCustomisedAudioManTool();
mcp::HandlerOutcome GetCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                              const mcp::CallToolRequest& request);

// "list_customised_audio": one page of custom voices.
mcp::ToolDefinition ListCustomisedAudioManTool();
mcp::HandlerOutcome ListCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                               const mcp::CallToolRequest& request);

}  // namespace orvane::tools
