// The HTTP front on Windows: not available there yet.
#include "log/log.h"
#include "remote/http_front.h"

namespace orvane::remote {
namespace {

constexpr char kNotAvailable[] = "--http is not available on this system yet";

}  // namespace

int ServeHttp(std::string_view, const FrontSettings&, mcp::Server&, const ServeHooks&) {
  log::Plain(std::string("orvane-mcp-server: ") + kNotAvailable);
  return 2;
}

Expected<std::string> DescribeHttpSettings(std::string_view, const FrontSettings&) {
  return Fail(kNotAvailable);
}

}  // namespace orvane::remote
