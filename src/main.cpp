// The Orvane MCP server: an MCP stdio server that forwards tool calls to the
// Orvane Open API.
#include <string_view>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvane::app::Run(args);
}
