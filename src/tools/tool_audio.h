#pragma once
// The audio synthesis task tools: "create_audio_task", "get_audio_task_state".

#include "mcp/types.h"

namespace orvane::tools {

// "create_audio_task": starts a synthesis task; the reply holds its "task_id".
mcp::ToolDefinition CreateAudioTaskTool();
mcp::HandlerOutcome CreateAudioTaskFunc(const mcp::CallContext& ctx,
                                        const mcp::CallToolRequest& request);

// "get_audio_task_state": the state and results of a synthesis task.
mcp::ToolDefinition GetAudioTaskStateTool();
mcp::HandlerOutcome GetAudioTaskStateFunc(const mcp::CallContext& ctx,
                                          const mcp::CallToolRequest& request);

}  // namespace orvane::tools
