#include "catalogue/registry.h"

#include <memory>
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

// The token row's outcome: the token reply itself, or the token's failure as
// a failed tool result.
Expected<mcp::CallToolResult> TokenRowResult(Expected<openapi::AccessToken> token) {
  if (!token) return mcp::ErrorResult(std::move(token.error().text));
  return mcp::CallToolResult{std::move(token->raw)};
}

// A forwarding row's outcome once its token is there, or the failed result
// that ends it: a token failure is a failed tool result, not a protocol
// error, and the tool's own request is never sent.
std::optional<Expected<mcp::CallToolResult>> WithoutToken(
    const Expected<openapi::AccessToken>& token) {
  if (!token) return mcp::ErrorResult(token.error().text);
  return std::nullopt;
}

// A forwarding row's outcome from the Open API's reply: the reply body as the
// one text item, a failure the call's error.
Expected<mcp::CallToolResult> FromReply(Expected<std::string> reply) {
  if (!reply) return Fail(std::move(reply.error()));
  return mcp::CallToolResult{std::move(*reply)};
}

}  // namespace

mcp::ToolHandler HandlerFor(const ToolRow& row, openapi::Client& client,
                            openapi::TokenSource& tokens) {
  return [&row, &client, &tokens](mcp::CallToolRequest request) -> Expected<mcp::CallToolResult> {
    if (row.kind == ToolKind::kAccessToken) return TokenRowResult(tokens.Get());
    // The request is built first: the arguments are not kept while the token
    // or the reply is read.
    openapi::Client::Prepared prepared = client.Prepare(row.endpoint, std::move(request.arguments));
    Expected<openapi::AccessToken> token = tokens.Get();
    if (auto ended = WithoutToken(token)) return std::move(*ended);
    return FromReply(client.Send(std::move(prepared), token->token));
  };
}

mcp::AsyncToolHandler AsyncHandlerFor(const ToolRow& row, openapi::Client& client,
                                      openapi::TokenSource& tokens, http::AsyncExchange& exchange) {
  return [&row, &client, &tokens, &exchange](mcp::CallToolRequest request, mcp::ToolDone done) {
    if (row.kind == ToolKind::kAccessToken) {
      return tokens.GetAsync([done = std::move(done)](Expected<openapi::AccessToken> token) {
        done(TokenRowResult(std::move(token)));
      });
    }
    // As in HandlerFor: the request first, then the token, then the send.
    auto prepared = std::make_shared<openapi::Client::Prepared>(
        client.Prepare(row.endpoint, std::move(request.arguments)));
    tokens.GetAsync([&client, &exchange, prepared,
                     done = std::move(done)](Expected<openapi::AccessToken> token) mutable {
      if (auto ended = WithoutToken(token)) return done(std::move(*ended));
      client.SendAsync(exchange, std::move(*prepared), token->token,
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
