#pragma once
// The routes of the HTTP front, independent of the HTTP library: what a
// request's head alone decides (paths, methods, Host, Origin, access, media
// types, health), and the answer of the MCP endpoint to a body, which is one
// call of the server's message handling under the request's dialect.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/server.h"
#include "oauth/issuer.h"
#include "remote/api_keys.h"

namespace orvane::remote {

// The one MCP endpoint.
inline constexpr std::string_view kMcpPath = "/mcp";

// What the routes read of a request's head; a header not sent is nullopt.
struct RequestHead {
  std::string method;  // "POST"
  std::string target;  // as sent: path and any "?query"
  std::optional<std::string> host, origin, authorization, content_type, accept, protocol_version;
};

// An answer: its status, its body (JSON, or empty for 202) and any headers
// beside Content-Type and Content-Length; |tool| names the tool of a call,
// for the log, and |log_fields| what else the request's log line says (who
// called, why access was refused), outside input escaped by the log.
struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string tool;
  std::vector<std::pair<std::string, std::string>> log_fields;
};

// What OAuth asks of a request to /mcp, and what the routes publish of it.
struct OAuthRules {
  oauth::IssuerKeys* keys = nullptr;  // the issuer's; must outlive the routes
  // The issuer, MCP_PUBLIC_URL as the audience, and the scopes.
  oauth::Expectations expectations;
  // The protected resource metadata (RFC 9728): its URL, named in each
  // challenge, the paths it is served at, and the document.
  std::string metadata_url;
  std::vector<std::string> metadata_paths;
  std::string metadata;
};

// The rules for |issuer| and this server's public URL |public_url| (both
// checked by oauth::CheckOAuthUrl), the scopes |scopes| required.
Expected<OAuthRules> MakeOAuthRules(oauth::IssuerKeys* keys, std::string_view public_url,
                                    std::vector<std::string> scopes);

struct RouteRules {
  bool loopback_listener = false;            // Host must name a loopback host
  std::vector<std::string> allowed_origins;  // an Origin not listed is refused
  ApiKeys* keys = nullptr;                   // null: no key is asked for
  // Set: a request to /mcp carries an access token of the issuer, or one of
  // |keys| when they are set too.
  std::optional<OAuthRules> oauth;
  bool owner_tools = false;  // MCP_EXPOSE_ACCESS_TOKEN=1
};

class Routes {
 public:
  // |server| (prepared, with every tool) and |keys| must outlive the routes.
  Routes(mcp::Server& server, RouteRules rules);

  // The answer that |head| alone decides, or nullopt when the request is a
  // POST to /mcp that may be handled: its body then goes to Handle.
  std::optional<Answer> Screen(const RequestHead& head) const;

  // Answers /mcp's |body| by handing |done| (once): with OAuth, first 401,
  // 403 or 503 for a bearer that is no key and no acceptable access token
  // (checked here: the keys may have to be fetched); then 200 with the JSON-RPC
  // response, 202 with no body for a notification or a client's response,
  // 400 for a body that is no JSON (-32700), a batch, a message the protocol
  // refuses, or an MCP-Protocol-Version this server does not speak. A tool
  // call with an asynchronous handler runs on it: |done| may then be called
  // after this returns, on another thread; |body| is read before this
  // returns. Safe to call from several threads at once.
  void HandleAsync(const RequestHead& head, std::string_view body,
                   std::function<void(Answer)> done) const;

  // The path of |target|: up to any "?" or "#".
  static std::string_view PathOf(std::string_view target);

  // From now on /readyz answers 503.
  void StartDraining() { draining_.store(true); }

 private:
  // The message of |body|, and the dialect it is handled under; or the
  // answer that refuses it.
  std::variant<std::pair<Json, mcp::Dialect>, Answer> Read(const RequestHead& head,
                                                           std::string_view body) const;
  // The answer to a message handled as |answer| and |facts| say.
  static Answer Answered(std::optional<std::string> answer, mcp::Server::MessageFacts facts);
  // The OAuth refusal of a request: 401 with the challenge, error="invalid_token"
  // when a token was sent; 403 insufficient_scope; 503 while no keys are known.
  Answer Refused(const Error& reason, bool token_sent) const;
  // Hands |message| to the server under |dialect|, the answer to |done|.
  void Handle(Json message, mcp::Dialect dialect,
              std::vector<std::pair<std::string, std::string>> log_fields,
              std::function<void(Answer)> done) const;

  mcp::Server& server_;
  RouteRules rules_;
  std::atomic<bool> draining_{false};
};

// An answer of |status| whose JSON body is a JSON-RPC error without id:
// {"jsonrpc":"2.0","id":null,"error":{"code":CODE,"message":MESSAGE}}.
Answer ErrorAnswer(int status, int code, std::string_view message);

}  // namespace orvane::remote
