#pragma once
// The MCP server: JSON-RPC 2.0 over standard input and output, one message a
// line, protocol revision "2024-11-05", or one message at a time from the HTTP
// front under the dialect of its request (mcp/dialect.h). It answers
// initialize, ping, the tool, resource and prompt methods, and runs tool calls.

#include <cstddef>
#include <exception>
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
  // |async_handler| (may be empty) serves the tool's calls that come through
  // HandleMessageAsync; |handler| serves every other call.
  void AddTool(ToolDefinition tool, ToolHandler handler, AsyncToolHandler async_handler = {});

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

  // What HandleMessageAsync ends with: the answer HandleMessage would give
  // and what it learnt of the message.
  using MessageDone = std::function<void(std::optional<std::string>, MessageFacts)>;

  // HandleMessage with the same rules and answers, but a tools/call whose
  // tool has an asynchronous handler runs on it and |done| is called once
  // that handler is done, on the thread it ends on; every other message
  // calls |done| before this returns. The recovery layer catches what the
  // handler throws while it starts the call. Thread safety as HandleMessage.
  void HandleMessageAsync(Json& message, const Dialect& dialect, MessageDone done);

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
    AsyncToolHandler async_handler;
  };

  // A tools/call to run on an asynchronous handler, left by the shared
  // message handling for HandleMessageAsync.
  struct Deferred {
    AnswerId id;
    CallToolRequest request;
    const Tool* tool = nullptr;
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
  // With |deferred| non-null, a tools/call of a tool with an asynchronous
  // handler is not run: it is left in |*deferred| and the answer is empty.
  std::optional<std::string> Handle(Json& message, const Dialect& dialect, MessageFacts* facts,
                                    std::optional<Deferred>* deferred);
  std::string HandleRequest(const AnswerId& id, std::string_view method, Json* params,
                            Json* message, const Dialect& dialect, MessageFacts* facts,
                            std::optional<Deferred>* deferred);
  std::string Initialize(const AnswerId& id, const Json* params, const Dialect& dialect);
  std::string ListTools(const AnswerId& id, const Json* params, const Dialect& dialect);
  std::string CallTool(const AnswerId& id, Json* params, Json* message, const Dialect& dialect,
                       MessageFacts* facts, std::optional<Deferred>* deferred);
  // What escaped a handler of |name|, as the recovery layer reports it.
  Error Recovered(const std::string& name, std::exception_ptr thrown) const;
  // The answer to a tools/call with |id| that ended with |outcome|.
  static std::string CallAnswer(const AnswerId& id, const Expected<CallToolResult>& outcome,
                                const Dialect& dialect);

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
