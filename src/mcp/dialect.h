#pragma once
// What differs between the ways the server is reached and the protocol
// revisions spoken over them, decided in one place per message: standard
// input and output speak one revision as they always have; HTTP speaks the
// revision that each request names.

#include <array>
#include <string_view>

namespace orvane::mcp {

// The revision spoken over standard input and output.
inline constexpr std::string_view kStdioRevision = "2024-11-05";
// The revisions spoken over HTTP, oldest first.
inline constexpr std::array<std::string_view, 3> kHttpRevisions = {"2025-03-26", "2025-06-18",
                                                                   "2025-11-25"};
// The newest revision: the initialize answer over HTTP to a client that asks
// for one this server does not speak.
inline constexpr std::string_view kLatestRevision = "2025-11-25";
// The revision of an HTTP request that names none in MCP-Protocol-Version.
inline constexpr std::string_view kUnnamedHttpRevision = "2025-03-26";

struct Dialect {
  // The revision the message is handled under.
  std::string_view revision = kStdioRevision;
  // initialize answers the requested revision when it is one of
  // kHttpRevisions, else kLatestRevision; false: always |revision|.
  bool negotiates = false;
  // The resources and logging capabilities are announced and their methods
  // served. They promise notifications, which need a server-to-client stream.
  bool notifications = true;
  // A handler's error (a failed Open API call) is a tool result flagged
  // isError holding the error's text; false: JSON-RPC error -32603.
  bool failures_as_results = false;
  // Tools are listed with their title and their own annotations; false: as
  // their definition's JSON stands.
  bool titled_tools = false;
  // The tools marked for the account's owner alone are listed and callable.
  bool owner_tools = true;
};

// The dialect of standard input and output.
inline constexpr Dialect StdioDialect() { return Dialect{}; }

// Whether |revision| is one of kHttpRevisions.
inline constexpr bool IsHttpRevision(std::string_view revision) {
  for (std::string_view r : kHttpRevisions) {
    if (r == revision) return true;
  }
  return false;
}

// The dialect of an HTTP request under |revision| (one of kHttpRevisions).
// Every revision spoken over HTTP flags failed calls and titles its tools;
// the owner's tools are there only when |owner_tools|.
inline constexpr Dialect HttpDialect(std::string_view revision, bool owner_tools) {
  Dialect d;
  d.revision = revision;
  d.negotiates = true;
  d.notifications = false;
  d.failures_as_results = true;
  d.titled_tools = true;
  d.owner_tools = owner_tools;
  return d;
}

}  // namespace orvane::mcp
