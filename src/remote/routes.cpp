#include "remote/routes.h"

#include <algorithm>
#include <cctype>

#include "json/reader.h"
#include "json/writer.h"
#include "mcp/jsonrpc.h"
#include "messages.h"
#include "oauth/url_rules.h"

namespace orvane::remote {
namespace {

// The code of the JSON-RPC errors that carry an HTTP error.
constexpr int kHttpErrorCode = -32000;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The media type of a Content-Type value or of one Accept range: before any
// parameters, blanks dropped, in lower case.
std::string MediaType(std::string_view value) {
  return Lower(Trim(value.substr(0, value.find(';'))));
}

// Whether the Host header |host| names a loopback host: localhost,
// 127.0.0.1 or [::1], with or without a port.
bool LoopbackHost(std::string_view host) {
  host = Trim(host);
  std::string_view name = host;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
  }
  const std::string lower = Lower(name);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

// Whether an Accept value takes a JSON answer: it names application/json,
// application/* or */*.
bool AcceptsJson(std::string_view accept) {
  while (true) {
    const size_t comma = accept.find(',');
    const std::string range = MediaType(accept.substr(0, comma));
    if (range == "application/json" || range == "application/*" || range == "*/*") return true;
    if (comma == std::string_view::npos) return false;
    accept.remove_prefix(comma + 1);
  }
}

// The key of an Authorization value "Bearer KEY" (the scheme in any case);
// nullopt for any other form.
std::optional<std::string_view> BearerKey(std::string_view value) {
  value = Trim(value);
  constexpr std::string_view kScheme = "bearer ";
  if (value.size() <= kScheme.size() || Lower(value.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  return Trim(value.substr(kScheme.size()));
}

Answer Status(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer MethodNotAllowed(std::string_view allowed) {
  Answer a = ErrorAnswer(405, kHttpErrorCode,
                         "Method not allowed: this path takes " + std::string(allowed));
  a.headers.emplace_back("Allow", allowed);
  return a;
}

// A text of a request's header, cut to a length fit for an error message.
std::string Quoted(std::string_view value) {
  std::string q = "\"";
  q.append(value.substr(0, 64));
  if (value.size() > 64) q += "...";
  return q + "\"";
}

Error Reason(std::string text) { return Error{ErrorKind::kOther, std::move(text)}; }

// The most of a token's "sub" or "client_id" a log line holds.
constexpr size_t kMaxCallerBytes = 256;

// Where the protected resource metadata (RFC 9728) is published.
constexpr std::string_view kResourceMetadataPath = "/.well-known/oauth-protected-resource";

// Whether the query of |target| names an access token (RFC 6750's
// "access_token" parameter), which is never accepted.
bool QueryToken(std::string_view target) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.substr(0, pair.find('=')) == "access_token") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// The WWW-Authenticate challenge of OAuth: the metadata's URL, the scopes
// when required, and |error| when there is one.
std::string Challenge(const OAuthRules& rules, std::string_view error) {
  std::string c = "Bearer resource_metadata=\"" + rules.metadata_url + "\"";
  if (!rules.expectations.scopes.empty()) {
    c += ", scope=\"";
    for (size_t i = 0; i < rules.expectations.scopes.size(); ++i) {
      if (i > 0) c += ' ';
      c += rules.expectations.scopes[i];
    }
    c += '"';
  }
  if (!error.empty()) c += ", error=\"" + std::string(error) + "\"";
  return c;
}

}  // namespace

Expected<OAuthRules> MakeOAuthRules(oauth::IssuerKeys* keys, std::string_view public_url,
                                    std::vector<std::string> scopes) {
  Expected<oauth::OriginAndPath> split = oauth::SplitUrl(public_url);
  if (!split) return Fail("MCP_PUBLIC_URL: " + split.error().text);
  OAuthRules rules;
  rules.keys = keys;
  rules.expectations.issuer = keys->issuer();
  rules.expectations.audience = std::string(public_url);
  rules.expectations.scopes = std::move(scopes);
  const std::string published = std::string(kResourceMetadataPath) + split->path;
  rules.metadata_url = split->origin + published;
  for (std::string path : {std::string(kResourceMetadataPath),
                           std::string(kResourceMetadataPath) + std::string(kMcpPath), published}) {
    if (std::find(rules.metadata_paths.begin(), rules.metadata_paths.end(), path) ==
        rules.metadata_paths.end()) {
      rules.metadata_paths.push_back(std::move(path));
    }
  }
  Json document = {{"resource", std::string(public_url)},
                   {"authorization_servers", Json::array({keys->issuer()})},
                   {"bearer_methods_supported", Json::array({"header"})}};
  if (!rules.expectations.scopes.empty()) {
    document["scopes_supported"] = rules.expectations.scopes;
  }
  rules.metadata = json::Write(document);
  return rules;
}

Answer ErrorAnswer(int status, int code, std::string_view message) {
  static const Json kNullId;
  return Status(status, mcp::ErrorResponse(kNullId, code, message));
}

std::string_view Routes::PathOf(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

Routes::Routes(mcp::Server& server, RouteRules rules) : server_(server), rules_(std::move(rules)) {}

std::optional<Answer> Routes::Screen(const RequestHead& head) const {
  const std::string_view path = PathOf(head.target);
  if (path == "/healthz" || path == "/readyz") {
    if (head.method != "GET") return MethodNotAllowed("GET");
    if (path == "/healthz") return Status(200, R"({"status":"ok"})");
    if (draining_.load()) return Status(503, R"({"status":"draining"})");
    return Status(200, R"({"status":"ready"})");
  }
  if (rules_.oauth &&
      std::find(rules_.oauth->metadata_paths.begin(), rules_.oauth->metadata_paths.end(), path) !=
          rules_.oauth->metadata_paths.end()) {
    if (head.method != "GET") return MethodNotAllowed("GET");
    return Status(200, rules_.oauth->metadata);
  }
  if (path != kMcpPath) {
    return ErrorAnswer(404, kHttpErrorCode, "Not found: this server serves MCP at /mcp");
  }
  if (rules_.loopback_listener && !(head.host && LoopbackHost(*head.host))) {
    return ErrorAnswer(403, kHttpErrorCode,
                       "Forbidden: the Host header must name localhost, 127.0.0.1 or [::1]");
  }
  if (head.origin && std::find(rules_.allowed_origins.begin(), rules_.allowed_origins.end(),
                               *head.origin) == rules_.allowed_origins.end()) {
    return ErrorAnswer(403, kHttpErrorCode,
                       "Forbidden: the Origin " + Quoted(*head.origin) +
                           " is not among those allowed (MCP_ALLOWED_ORIGINS)");
  }
  if (rules_.oauth) {
    // The token itself is checked with the body (HandleAsync): the keys may
    // have to be fetched first.
    if (QueryToken(head.target)) {
      return Refused(Reason("a token in the query string is not accepted"), true);
    }
    if (!(head.authorization && BearerKey(*head.authorization))) {
      return Refused(Reason(head.authorization ? "the Authorization header is not Bearer TOKEN"
                                               : "no Authorization header"),
                     head.authorization.has_value());
    }
  } else if (rules_.keys != nullptr) {
    const std::optional<std::string_view> key =
        head.authorization ? BearerKey(*head.authorization) : std::nullopt;
    if (!key || !rules_.keys->Accepts(*key)) {
      Answer a = ErrorAnswer(401, kHttpErrorCode,
                             head.authorization ? "Unauthorized: the bearer key is not valid"
                                                : "Unauthorized: send Authorization: Bearer KEY");
      a.headers.emplace_back("WWW-Authenticate", "Bearer");
      return a;
    }
  }
  if (head.method != "POST") return MethodNotAllowed("POST");
  if (!head.content_type || MediaType(*head.content_type) != "application/json") {
    return ErrorAnswer(415, kHttpErrorCode,
                       "Unsupported Media Type: the body must be application/json");
  }
  if (head.accept && !AcceptsJson(*head.accept)) {
    return ErrorAnswer(406, kHttpErrorCode,
                       "Not Acceptable: the answer is application/json, which Accept " +
                           Quoted(*head.accept) + " does not take");
  }
  return std::nullopt;
}

std::variant<std::pair<Json, mcp::Dialect>, Answer> Routes::Read(const RequestHead& head,
                                                                 std::string_view body) const {
  Expected<Json> parsed = json::Parse(body);
  if (!parsed) return ErrorAnswer(400, mcp::kParseError, messages::kParseError);
  Json& message = *parsed;
  if (message.is_array()) {
    return ErrorAnswer(400, mcp::kInvalidRequest,
                       "Invalid Request: batches are not accepted, send one message per request");
  }
  std::string_view revision = mcp::kLatestRevision;
  const Json* method = message.is_object() ? json::FindMember(message, "method") : nullptr;
  const bool initialize = method != nullptr && method->is_string() &&
                          method->get_ref<const std::string&>() == "initialize";
  if (!initialize) {
    revision = mcp::kUnnamedHttpRevision;
    if (head.protocol_version) {
      const auto known =
          std::find(mcp::kHttpRevisions.begin(), mcp::kHttpRevisions.end(), *head.protocol_version);
      if (known == mcp::kHttpRevisions.end()) {
        return ErrorAnswer(400, mcp::kInvalidRequest,
                           "Bad Request: unsupported MCP-Protocol-Version " +
                               Quoted(*head.protocol_version) +
                               " (supported: 2025-03-26, 2025-06-18, 2025-11-25)");
      }
      revision = *known;
    }
  }
  return std::pair<Json, mcp::Dialect>(std::move(message),
                                       mcp::HttpDialect(revision, rules_.owner_tools));
}

Answer Routes::Answered(std::optional<std::string> answer, mcp::Server::MessageFacts facts) {
  Answer a;
  a.tool = std::move(facts.tool);
  if (!answer) {
    a.status = 202;
    return a;
  }
  a.status = facts.refused ? 400 : 200;
  a.body = std::move(*answer);
  return a;
}

Answer Routes::Refused(const Error& reason, bool token_sent) const {
  Answer a;
  if (reason.kind == ErrorKind::kUnavailable) {
    a = ErrorAnswer(503, kHttpErrorCode,
                    "Service Unavailable: the authorization server's keys are not known yet, try "
                    "again later");
    a.headers.emplace_back("Retry-After", std::to_string(oauth::kRefetchInterval.count()));
  } else if (reason.kind == ErrorKind::kInsufficientScope) {
    a = ErrorAnswer(403, kHttpErrorCode,
                    "Forbidden: the access token does not hold every scope required");
    a.headers.emplace_back("WWW-Authenticate", Challenge(*rules_.oauth, "insufficient_scope"));
  } else {
    a = ErrorAnswer(401, kHttpErrorCode,
                    token_sent ? "Unauthorized: the access token is not valid"
                               : "Unauthorized: send Authorization: Bearer TOKEN, an access token "
                                 "of the authorization server this server names");
    a.headers.emplace_back("WWW-Authenticate",
                           Challenge(*rules_.oauth, token_sent ? "invalid_token" : ""));
  }
  a.log_fields.emplace_back("refused", reason.text);
  return a;
}

void Routes::Handle(Json message, mcp::Dialect dialect,
                    std::vector<std::pair<std::string, std::string>> log_fields,
                    std::function<void(Answer)> done) const {
  server_.HandleMessageAsync(
      message, dialect,
      [log_fields = std::move(log_fields), done = std::move(done)](
          std::optional<std::string> answer, mcp::Server::MessageFacts facts) mutable {
        Answer a = Answered(std::move(answer), std::move(facts));
        a.log_fields = std::move(log_fields);
        done(std::move(a));
      });
}

void Routes::HandleAsync(const RequestHead& head, std::string_view body,
                         std::function<void(Answer)> done) const {
  auto read = Read(head, body);
  if (!rules_.oauth) {
    if (Answer* refused = std::get_if<Answer>(&read)) return done(std::move(*refused));
    auto& [message, dialect] = std::get<std::pair<Json, mcp::Dialect>>(read);
    return Handle(std::move(message), dialect, {}, std::move(done));
  }
  // Access first: a body's fault is told only to a caller let in.
  const std::optional<std::string_view> bearer =
      head.authorization ? BearerKey(*head.authorization) : std::nullopt;
  if (!bearer) return done(Refused(Reason("no Authorization header"), false));
  // Once access is decided: the refusal, or the message handled (or the
  // answer that refuses it), the log naming the caller.
  auto go_on = [this, read = std::move(read), done = std::move(done)](
                   std::optional<Answer> refusal,
                   std::vector<std::pair<std::string, std::string>> log_fields) mutable {
    if (refusal) return done(std::move(*refusal));
    if (Answer* refused = std::get_if<Answer>(&read)) {
      refused->log_fields = std::move(log_fields);
      return done(std::move(*refused));
    }
    auto& [message, dialect] = std::get<std::pair<Json, mcp::Dialect>>(read);
    Handle(std::move(message), dialect, std::move(log_fields), std::move(done));
  };
  if (rules_.keys != nullptr && rules_.keys->Accepts(*bearer)) {
    return go_on(std::nullopt, {{"access", "key"}});
  }
  oauth::CheckToken(*rules_.oauth->keys, std::string(*bearer), rules_.oauth->expectations,
                    &std::chrono::system_clock::now,
                    [this, go_on = std::move(go_on)](Expected<oauth::Claims> claims) mutable {
                      if (!claims) return go_on(Refused(claims.error(), true), {});
                      std::vector<std::pair<std::string, std::string>> fields;
                      // Outside input: cut short here, escaped by the log.
                      fields.emplace_back("sub", claims->subject.substr(0, kMaxCallerBytes));
                      if (!claims->client_id.empty()) {
                        fields.emplace_back("client_id",
                                            claims->client_id.substr(0, kMaxCallerBytes));
                      }
                      go_on(std::nullopt, std::move(fields));
                    });
}

}  // namespace orvane::remote
