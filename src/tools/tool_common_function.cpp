/*
 * Serves three account-level tools, each as a pair: one function builds the definition from a
 * constant declaration, the other runs a call. Two handlers go through Forward with a lambda that
 * picks the client method; the token handler makes its own client from configuration and shapes
 * its outcome itself.
 */
#include "tools/tool_common_function.h"

#include <utility>

#include "config/config.h"
#include "tools/base.h"

namespace orvane::tools {

namespace {

const ToolDecl kUserInfo{"get_user_info", "获取用户信息", {}};

const ToolDecl kGetAccessToken{"get_access_token",
                               "获取 access_token",
                               {
                                   Required(String("app_id", "app_id")),
                                   Required(String("secret_key", "secret_key")),
                               }};

const ToolDecl kFontList{"font_List", "获取可用字体列表", {}};

}  // namespace

mcp::ToolDefinition UserInfoTool() { return BuildTool(kUserInfo); }

mcp::HandlerOutcome UserInfoFunc(const mcp::CallContext& ctx, const mcp::CallToolRequest& request) {
  return Forward(ctx, request, [](service::OrvaneOpenApiService& client, const service::Params&) {
    return client.GetUserInfo();
  });
}

mcp::ToolDefinition GetAccessTokenTool() { return BuildTool(kGetAccessToken); }

mcp::HandlerOutcome GetAccessTokenFunc(const mcp::CallContext& ctx, const mcp::CallToolRequest&) {
  // The credentials are read from config on each call and nothing comes from the request, so that
  // parameter stays unnamed.
  service::OrvaneOpenApiService client = service::NewOrvaneOpenApiService(
      ctx, config::GetOpenAPIHost(), config::AppId, config::AppSecret, config::SourceDir);
  service::TokenResult token = client.GetAccessToken();
  // A failure fills both halves of the outcome, an error result and the error itself, and returns
  // before token.raw is used.
  if (token.err) return {mcp::ErrorResult(*token.err), token.err};
  return {mcp::CallToolResult{std::move(token.raw)}, std::nullopt};
}

mcp::ToolDefinition FontListTool() { return BuildTool(kFontList); }

mcp::HandlerOutcome FontListFunc(const mcp::CallContext& ctx, const mcp::CallToolRequest& request) {
  return Forward(ctx, request, [](service::OrvaneOpenApiService& client, const service::Params&) {
    return client.GetFontList();
  });
}

}  // namespace orvane::tools
