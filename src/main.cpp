// The Orvane MCP server: an MCP stdio server that forwards tool calls to the
// Orvane Open API.
#include "app/run.h"

int main() { return orvane::app::Run(); }
