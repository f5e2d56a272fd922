#pragma once
// The access-token layer of every tool call.

#include "mcp/types.h"

namespace orvane::middleware {

// Obtains a valid access token for the call (the sealed cache's, or a fresh
// one) and hands it on in the call context under "access_token". When no
// token can be had, the call ends with a failure result (is_error true)
// holding the error's text, and the tool's handler does not run.
mcp::ToolHandler GetAccessTokenMiddleware(mcp::ToolHandler next);

}  // namespace orvane::middleware
