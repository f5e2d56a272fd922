#pragma once
// The HTTP front: MCP over Streamable HTTP, stateless, on one endpoint
// (/mcp), beside /healthz and /readyz. A posix file serves it; the Windows
// build says it is not available there yet.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/async_exchange.h"
#include "mcp/server.h"
#include "remote/front_settings.h"
#include "result.h"

namespace orvane::remote {

// What the program does around serving.
struct ServeHooks {
  // Called once the address and the access settings are found usable and
  // the address is bound, before the line "listening on ...".
  std::function<void()> announce;
  // Called with how serving ended (kStopped after a stop request), before
  // the exit; the process may end right after it returns.
  std::function<void(const Error&)> ended;
  // Called once before serving with the asynchronous exchange that the
  // calls' Open API requests are to go through (on the front's event loop,
  // the bytes of each reply counted against MCP_MAX_BUFFERED_BYTES): the
  // program registers the tools' asynchronous handlers over it. It lives
  // until ServeHttp returns.
  std::function<void(http::AsyncExchange&)> attach;
  // Called once before serving with what makes the budget of one reply of
  // the synchronous exchange (the Open API token fetch made on behalf of the
  // calls): its bytes counted against MCP_MAX_BUFFERED_BYTES as a call's
  // reply is, given back when the budget is destroyed. Called again with an
  // empty function before the bytes' bound goes away.
  std::function<void(std::function<std::unique_ptr<http::ReplyBudget>()>)> charge_sync_replies;
};

// Serves |server| (every tool registered) over HTTP on |address| (HOST:PORT,
// an IPv4 address or an [IPv6] one; port 0 picks a free one) until a stop
// request, then drains: no new connection, /readyz 503, the calls in flight
// finished within 30 s, idle connections closed; a second stop request ends
// the process at once. Returns the exit status: 0 after a stop (also when
// calls outlived the drain: the process then ends at once), 2 when the
// address, the settings or the access rule refuse serving, 1 when the
// address cannot be bound (each said in one line on standard error).
int ServeHttp(std::string_view address, const FrontSettings& settings, mcp::Server& server,
              const ServeHooks& hooks);

// What --check says of the HTTP settings for |address|: the address, the
// access mode and the number of keys read (never a key), or why serving
// would be refused.
Expected<std::string> DescribeHttpSettings(std::string_view address, const FrontSettings& settings);

}  // namespace orvane::remote
