#include "catalogue/registry.h"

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

mcp::ToolHandler HandlerFor(const ToolRow& row, openapi::Client& client,
                            openapi::TokenSource& tokens) {
  return [&row, &client, &tokens](mcp::CallToolRequest request) -> Expected<mcp::CallToolResult> {
    if (row.kind == ToolKind::kAccessToken) {
      Expected<openapi::AccessToken> token = tokens.Get();
      if (!token) return mcp::ErrorResult(std::move(token.error().text));
      return mcp::CallToolResult{std::move(token->raw)};
    }
    // The request is built first: the arguments are not kept while the token
    // or the reply is read.
    openapi::Client::Prepared prepared = client.Prepare(row.endpoint, std::move(request.arguments));
    Expected<openapi::AccessToken> token = tokens.Get();
    // A token failure is a failed tool result, not a protocol error; the
    // tool's own request is never sent.
    if (!token) return mcp::ErrorResult(std::move(token.error().text));
    Expected<std::string> reply = client.Send(std::move(prepared), token->token);
    if (!reply) return Fail(std::move(reply.error()));
    return mcp::CallToolResult{std::move(*reply)};
  };
}

void RegisterTools(mcp::Server& server, openapi::Client& client, openapi::TokenSource& tokens) {
  for (const ToolRow* row : AllTools()) {
    server.AddTool(ListedTool(*row), HandlerFor(*row, client, tokens));
  }
}

}  // namespace orvane::catalogue
