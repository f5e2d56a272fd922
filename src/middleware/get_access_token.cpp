#include "middleware/get_access_token.h"

#include <optional>
#include <utility>

#include "config/config.h"
#include "service/base.h"

namespace orvane::middleware {

mcp::ToolHandler GetAccessTokenMiddleware(mcp::ToolHandler next) {
  return [next = std::move(next)](const mcp::CallContext& ctx,
                                  const mcp::CallToolRequest& request) -> mcp::HandlerOutcome {
    // The context holds no token yet, so the token request carries none.
    service::OrvaneOpenApiService client = service::NewOrvaneOpenApiService(
        ctx, config::GetOpenAPIHost(), config::AppId, config::AppSecret, config::SourceDir);
    service::TokenResult token = client.GetAccessToken();
    if (token.err) {
      // A token failure is a failed tool result, not a protocol error; the
      // tool's own request is never sent.
      return mcp::HandlerOutcome{mcp::ErrorResult(std::move(*token.err)), std::nullopt};
    }
    return next(ctx.With("access_token", std::move(token.data.AccessToken)), request);
  };
}

}  // namespace orvane::middleware
