#pragma once
// The MCP server: JSON-RPC 2.0 over standard input and output, one message a
// line, protocol revision "2024-11-05". It answers initialize, ping, the tool,
// resource and prompt methods, and runs tool calls.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // Handles one input line (without its line feed). Returns the response line
  // (without line feed), or nothing when the message gets no answer. Once the
  // line is parsed, |line_read| (when given) is called: the caller may let
  // the line's bytes go then, while the message is served.
  std::optional<std::string> HandleMessage(std::string_view line,
                                           const std::function<void()>& line_read = {});

  // Serves standard input and output until the input ends (success) or a
  // stop request, a read or a write failure ends serving (the error).
  Expected<void> ServeStdio();

 private:
  struct Tool {
    ToolDefinition definition;
    ToolHandler handler;
  };

  // Builds what never changes while serving: the listed tools and the
  // initialize result. Done once, again only after a change.
  void Prepare();
  // |params| lies in |message|, the message being handled (|method| too): a
  // tool call moves its arguments out of it rather than copying them, then
  // lets the rest of it go before the tool runs.
  std::string HandleRequest(const AnswerId& id, std::string_view method, Json* params,
                            Json* message);
  std::string ListTools(const AnswerId& id, const Json* params);
  std::string CallTool(const AnswerId& id, Json* params, Json* message);

  std::string name_, version_;
  bool resources_ = false, resources_subscribe_ = false, resources_list_changed_ = false;
  bool logging_ = false, recovery_ = false;
  std::map<std::string, Tool> tools_;
  // The tools as listed, each as JSON text, in byte order of their names.
  std::vector<std::pair<std::string, std::string>> listed_;
  std::string initialize_result_;
  bool prepared_ = false;
};

}  // namespace orvane::mcp
