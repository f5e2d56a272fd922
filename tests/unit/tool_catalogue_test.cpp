#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mcp/server.h"
#include "support/temp_files.h"
#include "tools/base.h"

namespace orvane::tools {
namespace {

// A server holding every registry entry, as the start-up sequence assembles it.
mcp::Server CatalogueServer() {
  mcp::Server server("Orvane MCP Server", "1.0.0");
  for (const auto& [key, entry] : ToolMap()) server.AddTool(entry.Tool, entry.Func);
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

TEST(ToolCatalogueTest, RegistryKeysAreNotToolNames) {
  // Registry key -> tool name; four of them differ.
  const std::pair<const char*, const char*> registry[] = {
      {"access_token", "get_access_token"},
      {"audio_task_state", "get_audio_task_state"},
      {"create_audio_task", "create_audio_task"},
      {"create_customised_audio", "create_customised_audio"},
      {"create_customised_person", "create_customised_person"},
      {"create_video", "create_video"},
      {"customised_audio", "get_customised_audio"},
      {"customised_person", "customised_person"},
      {"delete_customised_audio", "delete_customised_audio"},
      {"delete_customised_person", "delete_customised_person"},
      {"delete_video", "delete_video"},
      {"font_list", "font_List"},
      {"get_user_info", "get_user_info"},
      {"list_common_dp", "list_common_dp"},
      {"list_customised_audio", "list_customised_audio"},
      {"list_customised_person", "list_customised_person"},
      {"video", "video"},
      {"video_list", "video_list"},
  };
  std::map<std::string, std::string> actual;
  for (const auto& [key, entry] : ToolMap()) actual[key] = entry.Tool.name;
  std::map<std::string, std::string> wanted(std::begin(registry), std::end(registry));
  EXPECT_EQ(actual, wanted);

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
}  // namespace orvane::tools
