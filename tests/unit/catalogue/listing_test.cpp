#include "catalogue/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "catalogue/registry.h"
#include "mcp/server.h"
#include "support/temp_files.h"

namespace orvane::catalogue {
namespace {

// A server listing every row of the tool tables, as the start-up sequence
// assembles it. Its handlers are never called here.
mcp::Server CatalogueServer() {
  mcp::Server server("Orvane MCP Server", "1.0.0");
  for (const ToolRow* row : AllTools()) {
    server.AddTool(ListedTool(*row),
                   [](const mcp::CallToolRequest&) -> Expected<mcp::CallToolResult> {
                     return Fail("not called in this test");
                   });
  }
  return server;
}

std::string Answer(mcp::Server& server, std::string_view line) {
  auto answer = server.HandleMessage(line);
  return answer ? *answer : "<no answer>";
}

// The tools/list answer as every client must see it: every tool, in byte
// order of the names, as one line.
std::string GoldenToolsList() {
  std::string text = testing::ReadFile(ORVANE_TOOLS_LIST_FILE);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(ToolCatalogueTest, ToolsListShowsEveryToolExactly) {
  const std::string golden = GoldenToolsList();
  ASSERT_FALSE(golden.empty()) << "cannot read " << ORVANE_TOOLS_LIST_FILE;
  mcp::Server server = CatalogueServer();
  const std::string answer = Answer(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(answer, golden);
  if (answer != golden) {
    // Where they part, and the tool that holds the place: a tool's name is
    // its last member, so the next name after the place.
    size_t at = 0;
    while (at < answer.size() && at < golden.size() && answer[at] == golden[at]) ++at;
    const size_t name = golden.find(R"("name":")", at);
    const std::string tool =
        name == std::string::npos ? "(none)" : golden.substr(name, golden.find('}', name) - name);
    ADD_FAILURE() << "first difference at byte " << at << ", in the tool with " << tool
                  << "\nexpected: " << golden.substr(at, 200)
                  << "\nactual:   " << answer.substr(at, 200);
  }
}

// Names close to a tool's, such as other letter cases or the shorter names
// some clients guess, are not tools.
TEST(ToolCatalogueTest, NearNamesAreNotTools) {
  mcp::Server server = CatalogueServer();
  for (const char* key : {"font_list", "audio_task_state", "customised_audio", "access_token"}) {
    const std::string call =
        std::string(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")") + key +
        R"("}})";
    EXPECT_EQ(Answer(server, call),
              std::string(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"tool ')") +
                  key + R"(' not found: tool not found"}})");
  }
}

}  // namespace
}  // namespace orvane::catalogue
