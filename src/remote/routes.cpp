#include "remote/routes.h"

#include <algorithm>
#include <cctype>

#include "json/reader.h"
#include "mcp/jsonrpc.h"
#include "messages.h"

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

}  // namespace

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
  if (rules_.keys != nullptr) {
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

void Routes::HandleAsync(const RequestHead& head, std::string_view body,
                         std::function<void(Answer)> done) const {
  auto read = Read(head, body);
  if (Answer* refused = std::get_if<Answer>(&read)) return done(std::move(*refused));
  auto& [message, dialect] = std::get<std::pair<Json, mcp::Dialect>>(read);
  server_.HandleMessageAsync(
      message, dialect,
      [done = std::move(done)](std::optional<std::string> answer, mcp::Server::MessageFacts facts) {
        done(Answered(std::move(answer), std::move(facts)));
      });
}

}  // namespace orvane::remote
