#include "app/app.h"

#include <string>

#include "config/config.h"
#include "mcp/server.h"
#include "middleware/get_access_token.h"
#include "platform/platform.h"
#include "tools/base.h"
#include "utils/log.h"

namespace orvane::app {

namespace {

// The server starts without credentials (a client may list tools first), but
// every tool call needs a token, so say early what is missing.
void WarnAboutMissingCredentials() {
  std::string missing;
  if (config::AppId.empty()) missing = "APP_ID";
  if (config::AppSecret.empty()) missing += missing.empty() ? "APP_SECRET" : " and APP_SECRET";
  if (missing.empty()) return;
  const bool both = missing.find(" and ") != std::string::npos;
  log::Line(missing + (both ? " are" : " is") + " not set: tool calls will fail until " +
            (both ? "they are" : "it is") + " set in the server's environment");
}

}  // namespace

int Run() {
  platform::InstallStopHandlers();
  platform::ReturnLargeBlocksToSystem();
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
  WarnAboutMissingCredentials();
  if (Error err = server.ServeStdio()) {
    // A stop request ends serving however it found the server, also in a
    // write that it abandoned: it is reported as the stop it was.
    log::Plain("Server error: " + (platform::StopRequested() ? "context canceled" : *err));
  }
  return 0;
}

}  // namespace orvane::app
