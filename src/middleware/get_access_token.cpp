// PLACEHOLDER: replaced by the token work.
#include "middleware/get_access_token.h"

namespace orvane::middleware {

mcp::ToolHandler GetAccessTokenMiddleware(mcp::ToolHandler next) { return next; }

}  // namespace orvane::middleware
