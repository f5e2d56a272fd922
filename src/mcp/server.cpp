/*
 * Turns one JSON-RPC message into at most one answer, given as a line of text or as parsed JSON.
 * The synchronous and asynchronous entry points share Handle, which checks the envelope, drops
 * notifications and client responses, and passes requests on by method. Tools and capabilities are
 * set up first. Prepare then renders them to JSON text that the initialize and tools/list answers
 * reuse, so set-up has to be finished before messages are served on several threads. A tool call
 * consumes the message, so its id is turned into an AnswerId beforehand. Handler errors and
 * exceptions both end in CallAnswer, where the dialect decides their form.
 */
#include "mcp/server.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "json/number.h"
#include "json/reader.h"
#include "json/shape.h"
#include "json/writer.h"
#include "mcp/jsonrpc.h"
#include "messages.h"
#include "text/base64.h"

namespace orvane::mcp {
namespace {

// The member types of each method's params, as the client's message must
// have them. Only the shape is checked; the values are read where needed.
const json::Shape kMeta =
    json::Record("Meta", {{"ProgressToken", "progressToken", &json::kValueShape}});
// Nested shapes are passed by address, so they are namespace-scope constants declared ahead of the
// shapes that use them.
const json::Shape kRootsCapability =
    json::Record("RootsCapability", {{"ListChanged", "listChanged", &json::kBoolShape}});
const json::Shape kClientCapabilities =
    json::Record("ClientCapabilities", {{"Experimental", "experimental", &json::kObjectShape},
                                        {"Roots", "roots", &kRootsCapability},
                                        {"Sampling", "sampling", &json::kObjectShape}});
const json::Shape kImplementation = json::Record(
    "Implementation",
    {{"Name", "name", &json::kStringShape}, {"Version", "version", &json::kStringShape}});
// Of these members Initialize reads just protocolVersion, yet a misfit in any of the others still
// refuses the request.
const json::Shape kInitializeParams =
    json::Record("InitializeParams", {{"Meta", "_meta", &kMeta},
                                      {"ProtocolVersion", "protocolVersion", &json::kStringShape},
                                      {"Capabilities", "capabilities", &kClientCapabilities},
                                      {"ClientInfo", "clientInfo", &kImplementation}});
const json::Shape kPingParams = json::Record("PingParams", {{"Meta", "_meta", &kMeta}});
// Shared by tools/list, resources/list and resources/templates/list.
const json::Shape kPaginatedParams = json::Record(
    "PaginatedParams", {{"Meta", "_meta", &kMeta}, {"Cursor", "cursor", &json::kStringShape}});
const json::Shape kCallToolParams =
    json::Record("CallToolParams", {{"Meta", "_meta", &kMeta},
                                    {"Name", "name", &json::kStringShape},
                                    {"Arguments", "arguments", &json::kObjectShape}});
const json::Shape kReadResourceParams =
    json::Record("ReadResourceParams", {{"Meta", "_meta", &kMeta},
                                        {"URI", "uri", &json::kStringShape},
                                        {"Arguments", "arguments", &json::kObjectShape}});
// Checks the type of the level, not its name: the handler does not compare it with a list of known
// levels.
const json::Shape kSetLevelParams = json::Record(
    "SetLevelParams", {{"Meta", "_meta", &kMeta}, {"Level", "level", &json::kStringShape}});

// The string member |key| of |params|, or "" (absent or null).
std::string StringParam(const Json* params, std::string_view key) {
  // A null |params| is allowed because CheckParams lets a request without params through.
  const Json* v = params == nullptr ? nullptr : json::FindMember(*params, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Checks |params| (may be null: no params) against |shape|; on a misfit the
// answer is -32600 "unparsable METHOD request: ...".
std::optional<std::string> CheckParams(const AnswerId& id, std::string_view method,
                                       const Json* params, const json::Shape& shape) {
  // Missing params pass for every method, even one that needs a member: the member then reads as
  // "", so tools/call without params looks up a tool named "".
  if (params == nullptr) return std::nullopt;
  auto fits = json::Check(*params, shape);
  if (fits) return std::nullopt;
  return ErrorResponse(id, kInvalidRequest,
                       "unparsable " + std::string(method) + " request: " + fits.error().text);
}

// The list cursor: the decoded text ("" when there is none), or the decoder's
// error.
Expected<std::string> DecodeCursor(const Json* params) {
  const std::string cursor = StringParam(params, "cursor");
  // An absent, null or empty cursor means the start of the list and is not handed to the decoder.
  if (cursor.empty()) return std::string();
  return base64::Decode(cursor);
}

// Must be given a non-null pointer, since rethrowing a null one is undefined; Recovered's callers
// pass current_exception() from inside a catch block.
std::string DescribeException(std::exception_ptr e) {
  try {
    // An exception_ptr can't be inspected directly, so it is thrown again and sorted by the catch
    // clauses.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    // Reached for a thrown value of any other type, such as an int.
    return "unknown failure";
  }
}

}  // namespace

Server::Server(std::string name, std::string version)
    : name_(std::move(name)), version_(std::move(version)) {}

// Call this before the first message: Prepare copies the flags into the capabilities text, and
// setting them does not reset prepared_ as AddTool does.
void Server::WithResourceCapabilities(bool subscribe, bool list_changed) {
  resources_ = true;
  resources_subscribe_ = subscribe;
  resources_list_changed_ = list_changed;
}

void Server::WithLogging() { logging_ = true; }

// Read when a failure is reported, not by Prepare. It changes the error's wording alone:
// exceptions are caught with or without it.
void Server::WithRecovery() { recovery_ = true; }

void Server::AddTool(ToolDefinition tool, ToolHandler handler, AsyncToolHandler async_handler) {
  // The name is copied first because the right side of the assignment below is evaluated before
  // the index, when |tool| has already been moved from.
  std::string name = tool.name;
  tools_[name] = Tool{std::move(tool), std::move(handler), std::move(async_handler)};
  // Makes the next Prepare render the tool list again, whether the tool was added or replaced.
  prepared_ = false;
}

void Server::Prepare() {
  // A plain flag without a lock, which is why threads may share the server only after one call has
  // finished.
  if (prepared_) return;
  // Prepare can run again after a later AddTool; without this the earlier tools would be listed
  // twice.
  listed_.clear();
  // std::map keeps the names in byte order: "font_List" before "get_...".
  for (const auto& [name, tool] : tools_) {
    const ToolDefinition& d = tool.definition;
    // The titled form starts as a copy, so a tool with neither title nor annotations gets the same
    // text in both forms.
    Json titled = d.json;
    if (!d.title.empty()) titled["title"] = d.title;
    if (!d.annotations.is_null()) titled["annotations"] = d.annotations;
    listed_.push_back(Listed{name, json::Write(d.json), json::Write(titled), d.owner_only});
  }
  std::string caps = "{";
  auto add = [&caps](std::string_view member) {
    // A size of 1 means that just the opening brace is there. With logging and one tool the text
    // grows to {"logging":{},"tools":{}}, with a comma before the second member only.
    if (caps.size() > 1) caps += ',';
    caps += member;
  };
  if (logging_) add(R"("logging":{})");
  if (resources_) {
    std::string r = R"("resources":{"subscribe":)";
    r += resources_subscribe_ ? "true" : "false";
    r += R"(,"listChanged":)";
    r += resources_list_changed_ ? "true" : "false";
    r += '}';
    add(r);
  }
  if (!tools_.empty()) add(R"("tools":{})");
  caps += '}';
  capabilities_ = std::move(caps);
  // Leaves out logging and resources, matching HandleRequest, which does not serve them when the
  // dialect has no notifications.
  tools_capability_ = tools_.empty() ? "{}" : R"({"tools":{}})";
  server_info_ = R"({"name":)";
  json::WriteString(name_, &server_info_);
  server_info_ += R"(,"version":)";
  json::WriteString(version_, &server_info_);
  server_info_ += '}';
  // Set last, so that an exception on the way here leaves the texts marked as not ready and the
  // next call builds them anew.
  prepared_ = true;
}

std::optional<std::string> Server::HandleMessage(std::string_view line,
                                                 const std::function<void()>& line_read) {
  static const Json kNullId;
  auto parsed = json::Parse(line);
  // Runs for a line that failed to parse as well, so the caller can release its buffer on both
  // paths.
  if (line_read) line_read();  // |line| is not read again
  if (!parsed) {
    Prepare();
    return ErrorResponse(kNullId, kParseError, std::string(messages::kParseError));
  }
  return HandleMessage(*parsed, StdioDialect(), nullptr);
}

std::optional<std::string> Server::HandleMessage(Json& message, const Dialect& dialect,
                                                 MessageFacts* facts) {
  // Lets Handle write facts without testing for null when the caller wants none.
  MessageFacts ignored;
  // The null |deferred| makes tools/call run on the tool's synchronous handler, even if it has an
  // asynchronous one.
  return Handle(message, dialect, facts == nullptr ? &ignored : facts, nullptr);
}

void Server::HandleMessageAsync(Json& message, const Dialect& dialect, MessageDone done) {
  MessageFacts facts;
  std::optional<Deferred> deferred;
  std::optional<std::string> answer = Handle(message, dialect, &facts, &deferred);
  // Covers everything but a deferred call, including a tools/call refused for bad params or an
  // unknown tool and one whose tool has no asynchronous handler.
  if (!deferred) return done(std::move(answer), std::move(facts));
  // The call's answer is made once its handler is done; a handler's second
  // outcome, or one after what it threw, is dropped.
  struct Call {
    // An atomic member can be neither copied nor moved, so make_shared builds the Call in place
    // through this constructor.
    Call(AnswerId id, const Dialect& dialect, MessageFacts facts, MessageDone done)
        : id(std::move(id)), dialect(dialect), facts(std::move(facts)), done(std::move(done)) {}
    AnswerId id;
    // A copy, as the handler may end after the caller's dialect is gone. |revision| in it is still
    // a view of the caller's text; CallAnswer reads only failures_as_results.
    Dialect dialect;
    MessageFacts facts;
    MessageDone done;
    std::atomic<bool> answered{false};
  };
  auto call =
      std::make_shared<Call>(std::move(deferred->id), dialect, std::move(facts), std::move(done));
  // Each copy of this callback shares ownership of the Call, which therefore lives until the
  // handler lets go of its last copy.
  auto finish = [call](Expected<CallToolResult> outcome) {
    // The exchange tests and sets in one step: if two threads report an outcome at once, just one
    // sees false and goes on to call |done|.
    if (call->answered.exchange(true)) return;
    call->done(CallAnswer(call->id, outcome, call->dialect), std::move(call->facts));
  };
  const Tool& tool = *deferred->tool;
  const std::string& name = call->facts.tool;
  try {
    tool.async_handler(std::move(deferred->request), finish);
  } catch (...) {
    finish(Fail(Recovered(name, std::current_exception())));
  }
}

// The order of the checks decides the answer: an unreadable envelope, then the version, then
// notifications, then client responses, and what is left is a request.
std::optional<std::string> Server::Handle(Json& message, const Dialect& dialect,
                                          MessageFacts* facts, std::optional<Deferred>* deferred) {
  Prepare();
  static const Json kNullId;

  const Json* jsonrpc = json::FindMember(message, "jsonrpc");
  const Json* method = json::FindMember(message, "method");
  const Json* id = json::FindMember(message, "id");
  const Json* result = json::FindMember(message, "result");
  // The envelope reads "id" and "result" as decoded values: a number beyond
  // the double range (not an integer literal, which is kept as its text) in
  // either cannot be read. Other members ("params" included) are not read here.
  auto unreadable = [](const Json* v) {
    return v != nullptr && json::FindUnreadableNumber(*v) != nullptr;
  };
  // These failures are answered with a null id. For example, "id":1e999 is refused here, while the
  // same number inside params passes this test.
  if (!message.is_object() ||
      (jsonrpc != nullptr && !jsonrpc->is_null() && !jsonrpc->is_string()) ||
      (method != nullptr && !method->is_null() && !method->is_string()) || unreadable(id) ||
      unreadable(result)) {
    facts->refused = true;
    return ErrorResponse(kNullId, kParseError, "Failed to parse message");
  }
  const Json& request_id = id != nullptr ? *id : kNullId;
  // A missing or null version, or a string such as "1.0", gets here and is answered under the
  // request's own id with -32600; a number such as 2 was already refused above with -32700.
  if (jsonrpc == nullptr || !jsonrpc->is_string() ||
      jsonrpc->get_ref<const std::string&>() != "2.0") {
    facts->refused = true;
    return ErrorResponse(request_id, kInvalidRequest, "Invalid JSON-RPC version");
  }
  std::string_view name;
  if (method != nullptr && method->is_string()) name = method->get_ref<const std::string&>();
  // |name| is a view into the message, which a tool call empties, so the facts get their own copy.
  facts->method = std::string(name);
  Json* params = json::FindMember(message, "params");
  if (params != nullptr && params->is_null()) params = nullptr;
  // An explicit "id":null counts as a notification, just like a missing id.
  if (request_id.is_null()) {
    // A notification: no handler is installed for any, so none is answered.
    if (params != nullptr && !params->is_object()) {
      facts->refused = true;
      return ErrorResponse(kNullId, kParseError, "Failed to parse notification");
    }
    return std::nullopt;
  }
  // Applies even if the message names a method. With "result":null or no result it goes on as a
  // request; lacking a method too, it ends as -32601 for the method "".
  if (result != nullptr && !result->is_null()) return std::nullopt;  // a client's response

  // The id is written to text here because CallTool clears the message that holds it before the
  // tool runs.
  return HandleRequest(AnswerId(request_id), name, params, &message, dialect, facts, deferred);
}

std::string Server::HandleRequest(const AnswerId& id, std::string_view method, Json* params,
                                  Json* message, const Dialect& dialect, MessageFacts* facts,
                                  std::optional<Deferred>* deferred) {
  // A dialect without notifications gets the same answers as a server on which these capabilities
  // were not switched on.
  const bool resources = resources_ && dialect.notifications;
  const bool logging = logging_ && dialect.notifications;
  if (method == "initialize") return Initialize(id, params, dialect);
  if (method == "ping") {
    if (auto bad = CheckParams(id, method, params, kPingParams)) return *bad;
    return ResultResponse(id, "{}");
  }
  if (method == "tools/list" || method == "tools/call") {
    // Counts owner-only tools too: if those are all there are, a dialect that hides them gets an
    // empty list, not this error.
    if (tools_.empty()) return ErrorResponse(id, kMethodNotFound, "tools not supported");
    return method == "tools/list" ? ListTools(id, params, dialect)
                                  : CallTool(id, params, message, dialect, facts, deferred);
  }
  if (method == "resources/list" || method == "resources/templates/list" ||
      method == "resources/read") {
    if (!resources) return ErrorResponse(id, kMethodNotFound, "resources not supported");
    if (method == "resources/read") {
      if (auto bad = CheckParams(id, method, params, kReadResourceParams)) return *bad;
      // No resource can be registered, so a well-formed read always ends here with the requested
      // URI in the message.
      return ErrorResponse(id, kResourceNotFound,
                           "handler not found for resource URI '" + StringParam(params, "uri") +
                               "': resource not found");
    }
    if (auto bad = CheckParams(id, method, params, kPaginatedParams)) return *bad;
    // The cursor is decoded just to reject a malformed one; both lists are empty wherever they
    // start.
    if (auto cursor = DecodeCursor(params); !cursor) {
      return ErrorResponse(id, kInvalidParams, cursor.error().text);
    }
    return ResultResponse(
        id, method == "resources/list" ? R"({"resources":[]})" : R"({"resourceTemplates":[]})");
  }
  if (method == "prompts/list" || method == "prompts/get") {
    return ErrorResponse(id, kMethodNotFound, "prompts not supported");
  }
  if (method == "logging/setLevel" && logging) {
    // The level is accepted; the server sends no log notifications.
    if (auto bad = CheckParams(id, method, params, kSetLevelParams)) return *bad;
    return ResultResponse(id, "{}");
  }
  // Also the answer to logging/setLevel when logging is off for the server or the dialect.
  return ErrorResponse(id, kMethodNotFound, "Method " + std::string(method) + " not found");
}

std::string Server::Initialize(const AnswerId& id, const Json* params, const Dialect& dialect) {
  if (auto bad = CheckParams(id, "initialize", params, kInitializeParams)) return *bad;
  std::string version(dialect.revision);
  if (dialect.negotiates) {
    version = StringParam(params, "protocolVersion");
    // Over HTTP "2025-06-18" is answered as asked, while "2024-11-05" or a missing version gets
    // "2025-11-25".
    if (!IsHttpRevision(version)) version = kLatestRevision;
  }
  std::string result = R"({"protocolVersion":)";
  json::WriteString(version, &result);
  result += R"(,"capabilities":)";
  result += dialect.notifications ? capabilities_ : tools_capability_;
  result += R"(,"serverInfo":)";
  result += server_info_;
  result += '}';
  return ResultResponse(id, result);
}

std::string Server::ListTools(const AnswerId& id, const Json* params, const Dialect& dialect) {
  if (auto bad = CheckParams(id, "tools/list", params, kPaginatedParams)) return *bad;
  const Expected<std::string> cursor = DecodeCursor(params);
  if (!cursor) return ErrorResponse(id, kInvalidParams, cursor.error().text);
  const std::string& after = *cursor;
  auto it = listed_.begin();
  if (!after.empty()) {
    // The cursor is exclusive and need not name an existing tool: with tools a, b and c, the
    // decoded text "b" starts at c, and "bb" does too. The search relies on listed_ being in the
    // map's order.
    it = std::upper_bound(listed_.begin(), listed_.end(), after,
                          [](const std::string& t, const Listed& entry) { return t < entry.name; });
  }
  std::string result = R"({"tools":[)";
  // Tracks what was written, not the position, so a skipped owner-only tool leaves no stray comma.
  bool first = true;
  for (; it != listed_.end(); ++it) {
    if (it->owner_only && !dialect.owner_tools) continue;
    if (!first) result += ',';
    first = false;
    result += dialect.titled_tools ? it->titled : it->plain;
  }
  result += "]}";
  return ResultResponse(id, result);
}

std::string Server::CallTool(const AnswerId& id, Json* params, Json* message,
                             const Dialect& dialect, MessageFacts* facts,
                             std::optional<Deferred>* deferred) {
  if (auto bad = CheckParams(id, "tools/call", params, kCallToolParams)) return *bad;
  CallToolRequest request;
  request.name = StringParam(params, "name");
  // Recorded before the lookup, so the facts name an unknown tool too; after params that don't fit
  // it stays "".
  facts->tool = request.name;
  const auto tool = tools_.find(request.name);
  // A hidden owner-only tool is answered exactly like an unknown one, in line with its absence
  // from tools/list.
  if (tool == tools_.end() || (tool->second.definition.owner_only && !dialect.owner_tools)) {
    return ErrorResponse(id, kInvalidParams,
                         "tool '" + request.name + "' not found: tool not found");
  }
  if (Json* args = json::FindMember(*params, "arguments"); args != nullptr && !args->is_null()) {
    request.arguments = std::move(*args);
  }
  // The rest of the message is let go before the tool runs; |params| lay in it.
  *message = Json();
  if (deferred != nullptr && tool->second.async_handler) {
    // |id| is copied because the caller's AnswerId is a temporary that ends with Handle. The tool
    // pointer refers into tools_, where adding other tools does not move it.
    deferred->emplace(Deferred{id, std::move(request), &tool->second});
    // A placeholder that is not sent: HandleMessageAsync looks at |deferred| before it uses the
    // answer.
    return std::string();
  }
  Expected<CallToolResult> outcome = Fail("");
  try {
    outcome = tool->second.handler(std::move(request));
  } catch (...) {
    // From here a thrown failure is treated like an error the handler returned.
    outcome = Fail(Recovered(tool->first, std::current_exception()));
  }
  return CallAnswer(id, outcome, dialect);
}

Error Server::Recovered(const std::string& name, std::exception_ptr thrown) const {
  // A failure that escapes a handler never ends serving. With the recovery
  // layer it is reported as recovered, naming the tool.
  const std::string what = DescribeException(thrown);
  // With recovery a tool "x" that throws "boom" reports "panic recovered in x tool handler: boom";
  // without it, "boom".
  return Error{ErrorKind::kOther,
               recovery_ ? "panic recovered in " + name + " tool handler: " + what : what};
}

std::string Server::CallAnswer(const AnswerId& id, const Expected<CallToolResult>& outcome,
                               const Dialect& dialect) {
  // Two kinds of failure meet here. An error outcome takes the form the dialect asks for, while a
  // result that the tool itself flagged is_error stays a flagged tool result under every dialect.
  if (!outcome) {
    if (dialect.failures_as_results) return ToolResultResponse(id, outcome.error().text, true);
    return ErrorResponse(id, kInternalError, outcome.error().text);
  }
  return ToolResultResponse(id, outcome->text, outcome->is_error);
}

}  // namespace orvane::mcp
