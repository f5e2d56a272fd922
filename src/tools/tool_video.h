#pragma once
// The video synthesis tools: "create_video", "delete_video", "video", "video_list".

#include "mcp/types.h"

namespace orvane::tools {

// "create_video": starts a synthesis task of a digital person speaking an
// audio track on a screen, with optional background and subtitles.
mcp::ToolDefinition CreateVideoTool();
mcp::HandlerOutcome CreateVideoFunc(const mcp::CallContext& ctx,
                                    const mcp::CallToolRequest& request);

// "delete_video": removes a synthesised video.
mcp::ToolDefinition DeleteVideoTool();
mcp::HandlerOutcome DeleteVideoFunc(const mcp::CallContext& ctx,
                                    const mcp::CallToolRequest& request);

// "video": one video's record, its arguments sent as the query.
mcp::ToolDefinition VideoTool();
mcp::HandlerOutcome VideoFunc(const mcp::CallContext& ctx, const mcp::CallToolRequest& request);

// "video_list": one page of videos.
mcp::ToolDefinition VideoListTool();
mcp::HandlerOutcome VideoListFunc(const mcp::CallContext& ctx, const mcp::CallToolRequest& request);

}  // namespace orvane::tools
