#pragma once
// The account and common tools: "get_user_info", "get_access_token", "font_List".

#include "mcp/types.h"

namespace orvane::tools {

// "get_user_info": the account's information. Sends no arguments.
mcp::ToolDefinition UserInfoTool();
mcp::HandlerOutcome UserInfoFunc(const mcp::CallContext& ctx, const mcp::CallToolRequest& request);

// "get_access_token": the configured application's token reply as text. Its
// declared "app_id" and "secret_key" are never read.
mcp::ToolDefinition GetAccessTokenTool();
mcp::HandlerOutcome GetAccessTokenFunc(const mcp::CallContext& ctx,
                                       const mcp::CallToolRequest& request);

// "font_List": the fonts available to the account. Sends no arguments.
mcp::ToolDefinition FontListTool();
mcp::HandlerOutcome FontListFunc(const mcp::CallContext& ctx, const mcp::CallToolRequest& request);

}  // namespace orvane::tools
