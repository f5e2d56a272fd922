#pragma once
// The registry: every row of the tool tables, registered with the server
// under one generic handler per kind.

#include <string_view>
#include <vector>

#include "catalogue/tables.h"
#include "http/async_exchange.h"
#include "mcp/server.h"
#include "openapi/access_token.h"
#include "openapi/client.h"

namespace orvane::catalogue {

// The rows of all tool groups, in table order.
std::vector<const ToolRow*> AllTools();

// The row of the tool named |name|; nullptr when there is none.
const ToolRow* FindTool(std::string_view name);

// The handler of |row|. A forwarding row first builds its request from the
// call's arguments through |client| (the arguments are then let go, so they
// are never kept while a reply is read). Every call then obtains the access
// token from |tokens|; when none can be had, the call ends with a failure
// result (is_error true) holding the error's text and nothing is forwarded.
// A forwarding row then sends its request with the token: the reply body is
// the one text item, an Open API failure (a request too long to send too)
// the call's error. The token row returns the token reply itself. |client|
// and |tokens| must outlive the handler.
mcp::ToolHandler HandlerFor(const ToolRow& row, openapi::Client& client,
                            openapi::TokenSource& tokens);

// The asynchronous handler of |row|: the same steps and rules as HandlerFor's,
// the token from TokenSource::GetAsync and the request sent with
// Client::CallAsync over |exchange|, so no thread is held while either is
// waited for. |client|, |tokens| and |exchange| must outlive the handler.
mcp::AsyncToolHandler AsyncHandlerFor(const ToolRow& row, openapi::Client& client,
                                      openapi::TokenSource& tokens, http::AsyncExchange& exchange);

// Registers every tool with |server|; with |exchange| each with its
// asynchronous handler over it too.
void RegisterTools(mcp::Server& server, openapi::Client& client, openapi::TokenSource& tokens,
                   http::AsyncExchange* exchange = nullptr);

}  // namespace orvane::catalogue
