#include "app/run.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/check.h"
#include "app/command_line.h"
#include "catalogue/registry.h"
#include "http/exchange.h"
#include "log/log.h"
#include "mcp/server.h"
#include "messages.h"
#include "openapi/access_token.h"
#include "openapi/client.h"
#include "platform/platform.h"
#include "remote/http_front.h"
#include "settings/settings.h"
#include "store/store_choice.h"

namespace orvane::app {

namespace {

// The process's synchronous exchange, each reply charged to a budget while
// the HTTP front gives one: over HTTP that is the token fetch, the one
// request that does not take the asynchronous road.
class ChargedExchange final : public http::Exchange {
 public:
  using BudgetMaker = std::function<std::unique_ptr<http::ReplyBudget>()>;

  explicit ChargedExchange(http::Exchange& inner) : inner_(inner) {}

  void ChargeTo(BudgetMaker make) {
    std::lock_guard<std::mutex> lock(mu_);
    make_ = std::move(make);
  }

  Expected<std::string> Send(const http::Request& request) override {
    std::unique_ptr<http::ReplyBudget> budget;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (make_) budget = make_();
    }
    if (!budget) return inner_.Send(request);
    http::Request charged = request;
    charged.budget = budget.get();
    return inner_.Send(charged);
  }

 private:
  http::Exchange& inner_;
  std::mutex mu_;
  BudgetMaker make_;  // guarded by |mu_|
};

// The server starts without credentials (a client may list tools first), but
// every tool call needs a token, so say early what is missing. A secret file
// that gives no secret is named with its error.
void WarnAboutMissingCredentials(const settings::Settings& s) {
  if (!s.secret_error.empty()) {
    log::Line(s.secret_error + ": tool calls will fail until it gives the secret");
  }
  std::string missing;
  if (s.app_id.empty()) missing = "APP_ID";
  if (s.secret_source == settings::SecretSource::kNone) {
    missing += missing.empty() ? "APP_SECRET" : " and APP_SECRET";
  }
  if (missing.empty()) return;
  const bool both = missing.find(" and ") != std::string::npos;
  log::Line(missing + (both ? " are" : " is") + " not set: tool calls will fail until " +
            (both ? "they are" : "it is") + " set in the server's environment");
}

// The token cache lives in SOURCE_DIR (unset: the working folder). Say so,
// naming the folder, when the cache cannot be saved there, or when other
// users may write to it or it belongs to another user, so that they could
// replace the cached token or the lock. The server still runs.
void WarnAboutSourceDir(const settings::Settings& s) {
  const platform::FolderInfo folder = platform::InspectFolder(s.source_dir);
  const std::string& named =
      !s.source_dir.empty() || folder.absolute.empty() ? folder.path : folder.absolute;
  const char* unusable = !folder.exists      ? "it does not exist"
                         : !folder.is_folder ? "it is not a folder"
                         : !folder.writable  ? "this user cannot write to it"
                                             : nullptr;
  if (unusable != nullptr) {
    log::Line("SOURCE_DIR cannot hold the token cache: a fetched token cannot be saved there",
              {{"folder", named}, {"why", unusable}});
    return;
  }
  if (!folder.writable_by_others && !folder.owned_by_other_user) return;
  std::string why;
  if (folder.writable_by_others) why = "others than its owner can write to it";
  if (folder.owned_by_other_user) {
    why += why.empty() ? "it belongs to another user" : ", and it belongs to another user";
  }
  log::Line("SOURCE_DIR is not private to this user: other users could replace the token cache",
            {{"folder", named}, {"why", why}});
}

// Serves standard input and output until the input ends or a stop request
// arrives, or, with |http_address|, HTTP until a stop request.
int Serve(const settings::Settings& settings, const store::StoreInfo& store,
          openapi::Client& client, openapi::TokenSource& tokens, ChargedExchange& charged,
          const std::string& http_address) {
  mcp::Server server("Orvane MCP Server", kVersion);
  server.WithResourceCapabilities(true, true);
  server.WithLogging();
  server.WithRecovery();
  catalogue::RegisterTools(server, client, tokens);

  auto announce = [&settings, &store] {
    log::Plain("start orvane mcp server !");
    WarnAboutMissingCredentials(settings);
    if (!store.error.empty()) {
      log::Line(store.error + ": tool calls will fail until it is mended");
    } else if (store.shared) {
      log::Line("the token is kept in the shared token store", {{"store", store.where}});
    } else {
      WarnAboutSourceDir(settings);
    }
  };
  if (!http_address.empty()) {
    remote::ServeHooks hooks;
    hooks.announce = announce;
    hooks.ended = [](const Error& e) { log::Plain(ServingEndLine(e)); };
    // Over HTTP every call runs on the asynchronous road.
    hooks.attach = [&](http::AsyncExchange& exchange) {
      catalogue::RegisterTools(server, client, tokens, &exchange);
    };
    hooks.charge_sync_replies = [&charged](ChargedExchange::BudgetMaker make) {
      charged.ChargeTo(std::move(make));
    };
    return remote::ServeHttp(http_address, remote::FrontSettingsFromEnvironment(), server, hooks);
  }
  announce();
  if (platform::InputIsTerminal()) {
    // A person started the server by hand: say what it waits for.
    log::Line(
        "waiting for MCP messages from a client on standard input, one JSON-RPC message a "
        "line; end the input (" +
        std::string(platform::EndOfInputKeys()) +
        ") to stop; see --help, or --check to test the settings");
  }
  if (auto served = server.ServeStdio(); !served) log::Plain(ServingEndLine(served.error()));
  return 0;
}

}  // namespace

std::string ServingEndLine(const Error& error) {
  std::string line(messages::kServerError);
  return line.append(error.kind == ErrorKind::kStopped ? messages::kContextCanceled
                                                       : std::string_view(error.text));
}

int Run(std::span<const std::string_view> args) {
  platform::OpenClosedStandardStreams();
  const Expected<CommandLine> line = ParseCommandLine(args);
  if (!line) {
    log::Plain(std::string(kProgramName) + ": " + line.error().text);
    return 2;
  }
  const Mode mode = line->mode;
  switch (mode) {
    case Mode::kVersion:
      return platform::WriteStdout(std::string(kProgramName) + " " + kVersion + "\n") ? 0 : 1;
    case Mode::kHelp:
      return platform::WriteStdout(Usage()) ? 0 : 1;
    case Mode::kServe:
    case Mode::kCheck:
      break;
  }
  platform::InstallStopHandlers();
  platform::ReturnLargeBlocksToSystem();
  const settings::Settings settings = settings::FromEnvironment();
  ChargedExchange exchange(http::SystemExchange());
  openapi::Client client(settings.base_url, exchange);
  const openapi::Credentials credentials{settings.app_id, settings.app_secret, settings.source_dir,
                                         settings.secret_error};
  // TOKEN_STORE chooses where the sealed token is kept, for stdio and HTTP
  // alike.
  store::ChosenStore chosen = store::ChooseStore(credentials);
  openapi::TokenSource tokens(credentials, client, std::move(chosen.store));
  if (mode == Mode::kCheck)
    return RunCheck(settings, chosen.info, client, tokens, line->http_address);
  return Serve(settings, chosen.info, client, tokens, exchange, line->http_address);
}

}  // namespace orvane::app
