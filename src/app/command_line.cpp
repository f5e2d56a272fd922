#include "app/command_line.h"

#include <string>

namespace orvane::app {

Expected<CommandLine> ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  auto unknown = [](std::string_view arg) {
    return Fail("unknown argument \"" + std::string(arg) + "\" (see --help)");
  };
  bool check = false, http = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool alone = args.size() == 1;
    if (arg == "--version" || arg == "--help") {
      if (!alone) return unknown(i == 0 ? args[1] : arg);
      line.mode = arg == "--version" ? Mode::kVersion : Mode::kHelp;
    } else if (arg == "--check" && !check) {
      check = true;
      line.mode = Mode::kCheck;
    } else if (arg == "--http" && !http) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return Fail("--http needs an address, HOST:PORT (see --help)");
      }
      http = true;
      line.http_address = std::string(args[++i]);
    } else {
      return unknown(arg);
    }
  }
  return line;
}

std::string_view Usage() {
  return R"(Usage: orvane-mcp-server [--http ADDRESS] [--check] | --version | --help

With no argument, serves the Model Context Protocol (MCP) on standard input
and output, one JSON-RPC message a line: MCP clients start it so.

Options:
  --http ADDRESS  serve MCP over HTTP instead (Streamable HTTP, stateless) at
             http://ADDRESS/mcp; ADDRESS is HOST:PORT with an IPv4 address
             or an [IPv6] one, port 0 picks a free port; until SIGTERM or
             SIGINT, which let the calls in flight finish
  --check    check the set-up (the settings, SOURCE_DIR, the token cache and
             the Open API, with one read-only call) and print a report;
             with --http, the HTTP settings too; exit status 0 when nothing
             failed, 1 otherwise
  --version  print the version
  --help     print this text

Settings (environment variables):
  ENV              "test" for the test Open API, "local" for a sandbox on
                   http://127.0.0.1:8012/, anything else (or unset) for
                   production
  APP_ID           the application's id
  APP_SECRET       the application's secret, or
  APP_SECRET_FILE  a file that holds it (used when APP_SECRET is unset;
                   trailing line breaks are dropped)
  SOURCE_DIR       the folder of the token cache file (default: the
                   working folder)

Settings of --http:
  MCP_API_KEYS_FILE    a file of keys, one a line ("#" starts a comment):
                       every request to /mcp must carry
                       "Authorization: Bearer KEY" with one of them; read
                       again when the file changes
  MCP_ALLOW_UNAUTHENTICATED=1  serve a non-loopback address without keys
                       (the network guards the server); without either
                       setting only a loopback address is served
  MCP_OAUTH_ISSUER     an OAuth authorization server: requests to /mcp carry
                       its access tokens (JWTs); with MCP_API_KEYS_FILE
                       too, its keys are accepted beside them
  MCP_PUBLIC_URL       this server's URL as clients reach it, the audience
                       of the tokens (required with MCP_OAUTH_ISSUER)
  MCP_OAUTH_SCOPES     the scopes every token must hold, space-separated
  MCP_ALLOWED_ORIGINS  the Origin values served, comma-separated (default:
                       none; requests without Origin are always served)
  MCP_EXPOSE_ACCESS_TOKEN=1  offer the get_access_token tool over HTTP too
  MCP_MAX_CONNECTIONS  connections open at once (default 10000)
  MCP_MAX_CALLS        calls in flight at once (default 1024); more wait up
                       to 30 s for a slot, then get 503
)";
}

}  // namespace orvane::app
