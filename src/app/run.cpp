#include "app/run.h"

#include <string>

#include "catalogue/registry.h"
#include "http/exchange.h"
#include "log/log.h"
#include "mcp/server.h"
#include "openapi/access_token.h"
#include "openapi/client.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace orvane::app {

namespace {

// The server starts without credentials (a client may list tools first), but
// every tool call needs a token, so say early what is missing.
void WarnAboutMissingCredentials(const settings::Settings& s) {
  std::string missing;
  if (s.app_id.empty()) missing = "APP_ID";
  if (s.app_secret.empty()) missing += missing.empty() ? "APP_SECRET" : " and APP_SECRET";
  if (missing.empty()) return;
  const bool both = missing.find(" and ") != std::string::npos;
  log::Line(missing + (both ? " are" : " is") + " not set: tool calls will fail until " +
            (both ? "they are" : "it is") + " set in the server's environment");
}

// The token cache lives in SOURCE_DIR (unset: the working folder). A folder
// that other users may write to, or that belongs to another user, lets them
// replace the cached token or the lock: say so, naming the folder. The
// server still runs.
void WarnAboutAnOpenSourceDir(const settings::Settings& s) {
  const platform::FolderInfo folder = platform::InspectFolder(s.source_dir);
  if (!folder.is_folder || (!folder.writable_by_others && !folder.owned_by_other_user)) return;
  std::string named = s.source_dir;
  if (named.empty()) named = folder.absolute.empty() ? "." : folder.absolute;
  std::string why;
  if (folder.writable_by_others) why = "others than its owner can write to it";
  if (folder.owned_by_other_user) {
    why += why.empty() ? "it belongs to another user" : ", and it belongs to another user";
  }
  log::Line("SOURCE_DIR is not private to this user: other users could replace the token cache",
            {{"folder", named}, {"why", why}});
}

}  // namespace

int Run() {
  platform::InstallStopHandlers();
  platform::ReturnLargeBlocksToSystem();
  const settings::Settings settings = settings::FromEnvironment();

  openapi::Client client(settings.base_url, http::SystemExchange());
  openapi::TokenSource tokens({settings.app_id, settings.app_secret, settings.source_dir}, client);

  mcp::Server server("Orvane MCP Server", "1.0.0");
  server.WithResourceCapabilities(true, true);
  server.WithLogging();
  server.WithRecovery();
  catalogue::RegisterTools(server, client, tokens);

  log::Plain("start orvane mcp server !");
  WarnAboutMissingCredentials(settings);
  WarnAboutAnOpenSourceDir(settings);
  if (auto served = server.ServeStdio(); !served) {
    // A stop request ends serving however it found the server, also in a
    // write that it abandoned: it is reported as the stop it was.
    log::Plain("Server error: " +
               (platform::StopRequested() ? std::string("context canceled") : served.error()));
  }
  return 0;
}

}  // namespace orvane::app
