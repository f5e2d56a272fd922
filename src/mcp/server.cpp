// PLACEHOLDER
#include "mcp/server.h"

namespace orvane::mcp {
Server::Server(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}
void Server::WithResourceCapabilities(bool s, bool l) { resources_ = true; resources_subscribe_ = s; resources_list_changed_ = l; }
void Server::WithLogging() { logging_ = true; }
void Server::WithRecovery() { recovery_ = true; }
void Server::UseMiddleware(ToolMiddleware m) { middleware_.push_back(std::move(m)); }
void Server::AddTool(ToolDefinition t, ToolHandler h) { tools_[t.name] = Tool{std::move(t), std::move(h)}; listed_valid_ = false; }
std::optional<std::string> Server::HandleMessage(std::string_view) { return std::nullopt; }
Error Server::ServeStdio() { return std::nullopt; }
}  // namespace orvane::mcp
