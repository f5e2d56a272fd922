#include "mcp/server.h"

#include <algorithm>
#include <exception>

#include "platform/platform.h"
#include "utils/base64.h"
#include "utils/json/number.h"
#include "utils/json/reader.h"
#include "utils/json/shape.h"
#include "utils/json/writer.h"
#include "utils/log.h"

namespace orvane::mcp {
namespace {

constexpr char kProtocolVersion[] = "2024-11-05";

// JSON-RPC and MCP error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kResourceNotFound = -32002;

// The member types of each method's params, as the client's message must
// have them. Only the shape is checked; the values are read where needed.
const json::Shape kMeta =
    json::Record("Meta", {{"ProgressToken", "progressToken", &json::kValueShape}});
const json::Shape kRootsCapability =
    json::Record("RootsCapability", {{"ListChanged", "listChanged", &json::kBoolShape}});
const json::Shape kClientCapabilities =
    json::Record("ClientCapabilities", {{"Experimental", "experimental", &json::kObjectShape},
                                        {"Roots", "roots", &kRootsCapability},
                                        {"Sampling", "sampling", &json::kObjectShape}});
const json::Shape kImplementation = json::Record(
    "Implementation",
    {{"Name", "name", &json::kStringShape}, {"Version", "version", &json::kStringShape}});
const json::Shape kInitializeParams =
    json::Record("InitializeParams", {{"Meta", "_meta", &kMeta},
                                      {"ProtocolVersion", "protocolVersion", &json::kStringShape},
                                      {"Capabilities", "capabilities", &kClientCapabilities},
                                      {"ClientInfo", "clientInfo", &kImplementation}});
const json::Shape kPingParams = json::Record("PingParams", {{"Meta", "_meta", &kMeta}});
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
const json::Shape kSetLevelParams = json::Record(
    "SetLevelParams", {{"Meta", "_meta", &kMeta}, {"Level", "level", &json::kStringShape}});

std::string Envelope(const Json& id) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  json::Write(id, &out);
  return out;
}

std::string ResultResponse(const Json& id, std::string_view result) {
  std::string out = Envelope(id);
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

std::string ErrorResponse(const Json& id, int code, std::string_view message) {
  std::string out = Envelope(id);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  json::WriteString(message, &out);
  out += "}}";
  return out;
}

// The string member |key| of |params|, or "" (absent or null).
std::string StringParam(const Json* params, std::string_view key) {
  const Json* v = params == nullptr ? nullptr : json::FindMember(*params, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Checks |params| (may be null: no params) against |shape|; on a misfit the
// answer is -32600 "unparsable METHOD request: ...".
std::optional<std::string> CheckParams(const Json& id, std::string_view method, const Json* params,
                                       const json::Shape& shape) {
  if (params == nullptr) return std::nullopt;
  Error err = json::Check(*params, shape);
  if (!err) return std::nullopt;
  return ErrorResponse(id, kInvalidRequest,
                       "unparsable " + std::string(method) + " request: " + *err);
}

// Applies the list cursor: the decoded text t, or an error answer.
std::optional<std::string> DecodeCursor(const Json& id, const Json* params, std::string* after) {
  after->clear();
  const std::string cursor = StringParam(params, "cursor");
  if (cursor.empty()) return std::nullopt;
  if (Error err = base64::Decode(cursor, after)) return ErrorResponse(id, kInvalidParams, *err);
  return std::nullopt;
}

std::string DescribeException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

Server::Server(std::string name, std::string version)
    : name_(std::move(name)), version_(std::move(version)) {}

void Server::WithResourceCapabilities(bool subscribe, bool list_changed) {
  resources_ = true;
  resources_subscribe_ = subscribe;
  resources_list_changed_ = list_changed;
}

void Server::WithLogging() { logging_ = true; }

void Server::WithRecovery() {
  // Recovery is a middleware like any other, so it sits where it was installed.
  UseMiddleware([](ToolHandler next) -> ToolHandler {
    return [next = std::move(next)](const CallContext& ctx, const CallToolRequest& request) {
      try {
        return next(ctx, request);
      } catch (...) {
        return HandlerOutcome{std::nullopt,
                              "panic recovered in " + request.name +
                                  " tool handler: " + DescribeException(std::current_exception())};
      }
    };
  });
}

void Server::UseMiddleware(ToolMiddleware middleware) {
  middleware_.push_back(std::move(middleware));
  prepared_ = false;
}

void Server::AddTool(ToolDefinition tool, ToolHandler handler) {
  std::string name = tool.name;
  tools_[name] = Tool{std::move(tool), std::move(handler), {}};
  prepared_ = false;
}

void Server::Prepare() {
  if (prepared_) return;
  listed_.clear();
  // std::map keeps the names in byte order: "font_List" before "get_...".
  for (auto& [name, tool] : tools_) {
    ToolHandler h = tool.handler;
    for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
    tool.wrapped = std::move(h);
    listed_.emplace_back(name, json::Write(tool.definition.json));
  }
  std::string caps = "{";
  auto add = [&caps](std::string_view member) {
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
  initialize_result_ = std::string(R"({"protocolVersion":")") + kProtocolVersion +
                       R"(","capabilities":)" + caps + R"(,"serverInfo":{"name":)";
  json::WriteString(name_, &initialize_result_);
  initialize_result_ += R"(,"version":)";
  json::WriteString(version_, &initialize_result_);
  initialize_result_ += "}}";
  prepared_ = true;
}

std::optional<std::string> Server::HandleMessage(std::string_view line) {
  Prepare();
  static const Json kNullId;
  Json message;
  if (json::Parse(line, &message)) return ErrorResponse(kNullId, kParseError, "Parse error");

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
  if (!message.is_object() ||
      (jsonrpc != nullptr && !jsonrpc->is_null() && !jsonrpc->is_string()) ||
      (method != nullptr && !method->is_null() && !method->is_string()) || unreadable(id) ||
      unreadable(result)) {
    return ErrorResponse(kNullId, kParseError, "Failed to parse message");
  }
  const Json& request_id = id != nullptr ? *id : kNullId;
  if (jsonrpc == nullptr || !jsonrpc->is_string() ||
      jsonrpc->get_ref<const std::string&>() != "2.0") {
    return ErrorResponse(request_id, kInvalidRequest, "Invalid JSON-RPC version");
  }
  Json* params = json::FindMember(message, "params");
  if (params != nullptr && params->is_null()) params = nullptr;
  if (request_id.is_null()) {
    // A notification: no handler is installed for any, so none is answered.
    if (params != nullptr && !params->is_object()) {
      return ErrorResponse(kNullId, kParseError, "Failed to parse notification");
    }
    return std::nullopt;
  }
  if (result != nullptr && !result->is_null()) return std::nullopt;  // a client's response

  std::string_view name;
  if (method != nullptr && method->is_string()) name = method->get_ref<const std::string&>();
  return HandleRequest(request_id, name, params);
}

std::string Server::HandleRequest(const Json& id, std::string_view method, Json* params) {
  if (method == "initialize") {
    if (auto bad = CheckParams(id, method, params, kInitializeParams)) return *bad;
    return ResultResponse(id, initialize_result_);
  }
  if (method == "ping") {
    if (auto bad = CheckParams(id, method, params, kPingParams)) return *bad;
    return ResultResponse(id, "{}");
  }
  if (method == "tools/list" || method == "tools/call") {
    if (tools_.empty()) return ErrorResponse(id, kMethodNotFound, "tools not supported");
    return method == "tools/list" ? ListTools(id, params) : CallTool(id, params);
  }
  if (method == "resources/list" || method == "resources/templates/list" ||
      method == "resources/read") {
    if (!resources_) return ErrorResponse(id, kMethodNotFound, "resources not supported");
    if (method == "resources/read") {
      if (auto bad = CheckParams(id, method, params, kReadResourceParams)) return *bad;
      return ErrorResponse(id, kResourceNotFound,
                           "handler not found for resource URI '" + StringParam(params, "uri") +
                               "': resource not found");
    }
    if (auto bad = CheckParams(id, method, params, kPaginatedParams)) return *bad;
    std::string after;
    if (auto bad = DecodeCursor(id, params, &after)) return *bad;
    return ResultResponse(
        id, method == "resources/list" ? R"({"resources":[]})" : R"({"resourceTemplates":[]})");
  }
  if (method == "prompts/list" || method == "prompts/get") {
    return ErrorResponse(id, kMethodNotFound, "prompts not supported");
  }
  if (method == "logging/setLevel" && logging_) {
    // The level is accepted; the server sends no log notifications.
    if (auto bad = CheckParams(id, method, params, kSetLevelParams)) return *bad;
    return ResultResponse(id, "{}");
  }
  return ErrorResponse(id, kMethodNotFound, "Method " + std::string(method) + " not found");
}

std::string Server::ListTools(const Json& id, const Json* params) {
  if (auto bad = CheckParams(id, "tools/list", params, kPaginatedParams)) return *bad;
  std::string after;
  if (auto bad = DecodeCursor(id, params, &after)) return *bad;
  auto it = listed_.begin();
  if (!after.empty()) {
    it = std::upper_bound(listed_.begin(), listed_.end(), after,
                          [](const std::string& t, const auto& entry) { return t < entry.first; });
  }
  std::string result = R"({"tools":[)";
  for (auto first = it; it != listed_.end(); ++it) {
    if (it != first) result += ',';
    result += it->second;
  }
  result += "]}";
  return ResultResponse(id, result);
}

std::string Server::CallTool(const Json& id, Json* params) {
  if (auto bad = CheckParams(id, "tools/call", params, kCallToolParams)) return *bad;
  CallToolRequest request;
  request.name = StringParam(params, "name");
  const auto tool = tools_.find(request.name);
  if (tool == tools_.end()) {
    return ErrorResponse(id, kInvalidParams,
                         "tool '" + request.name + "' not found: tool not found");
  }
  if (Json* args = json::FindMember(*params, "arguments"); args != nullptr && !args->is_null()) {
    request.arguments = std::move(*args);
  }
  HandlerOutcome outcome;
  try {
    outcome = tool->second.wrapped(CallContext{}, request);
  } catch (...) {
    // Only reached without the recovery layer: still never let a tool end serving.
    outcome.error = DescribeException(std::current_exception());
  }
  if (outcome.error) return ErrorResponse(id, kInternalError, *outcome.error);
  std::string result = R"({"content":[)";
  if (outcome.result) {
    result += R"({"type":"text","text":)";
    json::WriteString(outcome.result->text, &result);
    result += "}]";
    if (outcome.result->is_error) result += R"(,"isError":true)";
  } else {
    result += ']';
  }
  result += '}';
  return ResultResponse(id, result);
}

Error Server::ServeStdio() {
  Prepare();
  // Input is read in pieces straight into |pending|. Lines are served from
  // |start| on; the served part is dropped only before the next read, so a
  // burst of short lines costs no copying. |skipping| marks the rest of a
  // line that was too long: its bytes are dropped as they arrive.
  constexpr size_t kReadBytes = size_t{64} << 10;
  // The most buffer capacity kept between lines.
  constexpr size_t kKeptCapacity = size_t{1} << 20;
  std::string pending;
  size_t start = 0, scan_from = 0;
  bool skipping = false;
  auto answer = [](std::string response) -> Error {
    response.push_back('\n');
    if (Error err = platform::WriteStdout(response)) {
      // A write cut short by a stop request is the stop itself.
      if (platform::StopRequested()) return std::string("context canceled");
      std::string text = "failed to write response: " + *err;
      log::Line("Error handling message: " + text);
      return text;
    }
    return std::nullopt;
  };
  for (;;) {
    const size_t nl = pending.find('\n', scan_from);
    if (nl != std::string::npos) {
      const std::string_view line = std::string_view(pending).substr(start, nl - start);
      const bool skipped = skipping;
      start = scan_from = nl + 1;
      skipping = false;
      if (skipped) continue;  // the end of a line already answered
      // Reads stop at kMaxLineBytes + 1 pending bytes, so |line| is within the limit.
      std::optional<std::string> response = HandleMessage(line);
      if (response) {
        if (Error err = answer(std::move(*response))) return err;
      }
      // A stop request that came while a request ran ends serving now.
      if (platform::StopRequested()) return "context canceled";
      continue;
    }

    // No line feed in what is pending: make room and read more.
    if (skipping) {
      pending.clear();
      start = 0;
    } else if (pending.size() - start > kMaxLineBytes) {
      // Too long already: answer now and drop the line as it goes on.
      pending.clear();
      start = 0;
      skipping = true;
      if (Error err = answer(ErrorResponse(Json(), kParseError, "Parse error"))) return err;
    } else if (start > 0) {
      pending.erase(0, start);
      start = 0;
    }
    // A buffer grown by a long line is given back once what it holds is small.
    if (pending.capacity() > kKeptCapacity && pending.size() <= kKeptCapacity / 2) {
      std::string(pending).swap(pending);
    }
    scan_from = pending.size();

    // Hold at most kMaxLineBytes + 1 bytes: enough to serve a line at the
    // limit with its line feed, or to see that a line is over it. The buffer
    // grows to no more than that, so a line at the limit is held once.
    const size_t used = pending.size();
    const size_t room = std::min(kReadBytes, kMaxLineBytes + 1 - used);
    if (used + room > pending.capacity()) {
      // Doubling, except that past half the limit the next step is the last.
      const size_t wanted = std::max(2 * pending.capacity(), used + room);
      std::string grown;
      grown.reserve(wanted > kMaxLineBytes / 2 ? kMaxLineBytes + 1 : wanted);
      grown.append(pending);
      pending.swap(grown);
    }
    pending.resize(used + room);
    size_t n = 0;
    std::string read_error;
    const platform::ReadStatus status =
        platform::ReadInput(pending.data() + used, room, &n, &read_error);
    pending.resize(status == platform::ReadStatus::kData ? used + n : used);
    switch (status) {
      case platform::ReadStatus::kData:
        continue;
      case platform::ReadStatus::kEndOfInput:
        return std::nullopt;  // a fragment without a line feed is dropped
      case platform::ReadStatus::kStopped:
        log::Line("Error reading input: context canceled");
        return "context canceled";
      case platform::ReadStatus::kError:
        log::Line("Error reading input: " + read_error);
        return read_error;
    }
  }
}

}  // namespace orvane::mcp
