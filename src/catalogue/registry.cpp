#include "catalogue/registry.h"

#include <optional>
#include <utility>

#include "catalogue/listing.h"

namespace orvane::catalogue {

std::vector<const ToolRow*> AllTools() {
  std::vector<const ToolRow*> rows;
  for (const auto* group :
       {&AccountTools(), &AudioTools(), &VoiceTools(), &PersonTools(), &VideoTools()}) {
    for (const ToolRow& row : *group) rows.push_back(&row);
  }
  return rows;
}

const ToolRow* FindTool(std::string_view name) {
  for (const ToolRow* row : AllTools()) {
    if (name == row->name) return row;
  }
  return nullptr;
}

namespace {

// The step after the token, for both handlers: a token failure is a failed
// tool result, not a protocol error, and the tool's own request is never
// sent; the token row's result is the token reply itself. Nothing: the
// row's request is to be sent with the token.
std::optional<Expected<mcp::CallToolResult>> AfterToken(const ToolRow& row,
                                                        Expected<openapi::AccessToken>& token) {
  if (!token) return mcp::ErrorResult(std::move(token.error().text));
  if (row.kind == ToolKind::kAccessToken) return mcp::CallToolResult{std::move(token->raw)};
  return std::nullopt;
}

// The call's outcome from the Open API's reply: the reply body as the one
// text item, a failure the call's error.
Expected<mcp::CallToolResult> FromReply(Expected<std::string> reply) {
  if (!reply) return Fail(std::move(reply.error()));
  return mcp::CallToolResult{std::move(*reply)};
}

}  // namespace

mcp::ToolHandler HandlerFor(const ToolRow& row, openapi::Client& client,
                            openapi::TokenSource& tokens) {
  return [&row, &client,
          &tokens](const mcp::CallToolRequest& request) -> Expected<mcp::CallToolResult> {
    Expected<openapi::AccessToken> token = tokens.Get();
    if (auto ended = AfterToken(row, token)) return std::move(*ended);
    return FromReply(client.Call(row.endpoint, request.arguments, token->token));
  };
}

mcp::AsyncToolHandler AsyncHandlerFor(const ToolRow& row, openapi::Client& client,
                                      openapi::TokenSource& tokens, http::AsyncExchange& exchange) {
  return [&row, &client, &tokens, &exchange](mcp::CallToolRequest request, mcp::ToolDone done) {
    tokens.GetAsync([&row, &client, &exchange, request = std::move(request),
                     done = std::move(done)](Expected<openapi::AccessToken> token) mutable {
      if (auto ended = AfterToken(row, token)) return done(std::move(*ended));
      client.CallAsync(exchange, row.endpoint, request.arguments, token->token,
                       [done = std::move(done)](Expected<std::string> reply) {
                         done(FromReply(std::move(reply)));
                       });
    });
  };
}

void RegisterTools(mcp::Server& server, openapi::Client& client, openapi::TokenSource& tokens,
                   http::AsyncExchange* exchange) {
  for (const ToolRow* row : AllTools()) {
    server.AddTool(ListedTool(*row), HandlerFor(*row, client, tokens),
                   exchange == nullptr ? mcp::AsyncToolHandler()
                                       : AsyncHandlerFor(*row, client, tokens, *exchange));
  }
}

}  // namespace orvane::catalogue
