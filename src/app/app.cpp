#include "app/app.h"

#include "config/config.h"
#include "mcp/server.h"
#include "middleware/get_access_token.h"
#include "platform/platform.h"
#include "tools/base.h"
#include "utils/log.h"

namespace orvane::app {

int Run() {
  platform::InstallStopHandlers();
  config::Init();

  mcp::Server server("Orvane MCP Server", "1.0.0");
  server.WithResourceCapabilities(true, true);
  server.WithLogging();
  server.WithRecovery();
  server.UseMiddleware(middleware::GetAccessTokenMiddleware);
  for (const auto& [key, entry] : tools::ToolMap()) {
    server.AddTool(entry.Tool, entry.Func);
  }

  log::Plain("start orvane mcp server !");
  if (Error err = server.ServeStdio()) {
    log::Plain("Server error: " + *err);
  }
  return 0;
}

}  // namespace orvane::app
