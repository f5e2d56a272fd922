#pragma once
// The MCP server: JSON-RPC 2.0 over standard input and output, one message a
// line, protocol revision "2024-11-05", or one message at a time from the HTTP
// front under the dialect of its request (mcp/dialect.h). It answers
// initialize, ping, the tool, resource and prompt methods, and runs tool calls.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "mcp/dialect.h"
#include "mcp/jsonrpc.h"
#include "mcp/tool.h"
#include "result.h"

namespace orvane::mcp {

// The longest input line served, line feed not counted. A longer line is
// answered with -32700 "Parse error" and skipped up to its line feed.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;

class Server {
 public:
  Server(std::string name, std::string version);

  // Announces the resources capability with its two flags.
  void WithResourceCapabilities(bool subscribe, bool list_changed);
  // Announces the logging capability.
  void WithLogging();
  // Installs the recovery layer: a failure that escapes a handler becomes the
  // error "panic recovered in NAME tool handler: WHAT" (else just WHAT).
  void WithRecovery();
  // Registers a tool under its definition's name, replacing one of that name.
  void AddTool(ToolDefinition tool, ToolHandler handler);

  // Handles one input line (without its line feed) in the stdio dialect.
  // Returns the response line (without line feed), or nothing when the
  // message gets no answer. Once the line is parsed, |line_read| (when given)
  // is called: the caller may let the line's bytes go then, while the message
  // is served.
  std::optional<std::string> HandleMessage(std::string_view line,
                                           const std::function<void()>& line_read = {});

  // What handling a message learnt of it, for a transport that answers
  // differently by what the message was.
  struct MessageFacts {
    // The message was not one the protocol handles: not an object, a bad
    // envelope or a notification with params that are no object.
    bool refused = false;
    std::string method;  // the request's or notification's method, "" when none
    std::string tool;    // the tool's name for tools/call
  };
  // Handles the parsed |message| (a tool call may move its arguments out of
  // it) under |dialect|, as the line form does. |facts| (may be null) is
  // filled in. Once Prepare has run, may be called from several threads at
  // once, as the tools' handlers allow.
  std::optional<std::string> HandleMessage(Json& message, const Dialect& dialect,
                                           MessageFacts* facts);

  // Builds what never changes while serving: the listed tools and the
  // initialize result. Done once, again only after a change; HandleMessage
  // does it when needed, but a caller that handles messages on several
  // threads does it once before.
  void Prepare();

  // Serves standard input and output until the input ends (success) or a
  // stop request, a read or a write failure ends serving (the error).
  Expected<void> ServeStdio();

 private:
  struct Tool {
    ToolDefinition definition;
    ToolHandler handler;
  };

  struct Listed {
    std::string name;
    std::string plain;   // the definition's JSON, as text
    std::string titled;  // with its title and its own annotations, as text
    bool owner_only = false;
  };

  // |params| lies in |message|, the message being handled (|method| too): a
  // tool call moves its arguments out of it rather than copying them, then
  // lets the rest of it go before the tool runs.
  std::string HandleRequest(const AnswerId& id, std::string_view method, Json* params,
                            Json* message, const Dialect& dialect, MessageFacts* facts);
  std::string Initialize(const AnswerId& id, const Json* params, const Dialect& dialect);
  std::string ListTools(const AnswerId& id, const Json* params, const Dialect& dialect);
  std::string CallTool(const AnswerId& id, Json* params, Json* message, const Dialect& dialect,
                       MessageFacts* facts);

  std::string name_, version_;
  bool resources_ = false, resources_subscribe_ = false, resources_list_changed_ = false;
  bool logging_ = false, recovery_ = false;
  std::map<std::string, Tool> tools_;
  // The tools as listed, in byte order of their names.
  std::vector<Listed> listed_;
  // The capabilities as announced with and without those that promise
  // notifications, and the serverInfo member, as JSON text.
  std::string capabilities_, tools_capability_, server_info_;
  bool prepared_ = false;
};

}  // namespace orvane::mcp
