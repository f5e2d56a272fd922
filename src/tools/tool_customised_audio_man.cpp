/*
 * Declares four tools for custom voices and passes their calls to the Open API client. Each has a
 * constant declaration, a function that builds the definition from it, and a handler that gives
 * Forward the request and a lambda naming one client method. No handler reads an argument by name,
 * so the compiler cannot catch a mismatch between a declared name and the one the client method
 * expects.
 */
#include "tools/tool_customised_audio_man.h"

#include "tools/base.h"

namespace orvane::tools {

namespace {

// Only "name" and "url" are wrapped in Required. A call may leave out the other three, and the
// handler puts nothing in their place.
const ToolDecl kCreateCustomisedAudioMan{"create_customised_audio",
                                         "创建定制声音",
                                         {
                                             Required(String("name", "定制声音的名称")),
                                             Required(String("url", "音频文件的URL")),
                                             String("model_type", "模型类型"),
                                             String("text", "声音预览文本内容"),
                                             String("callback", "回调地址"),
                                         }};

const ToolDecl kDeleteCustomisedAudioMan{"delete_customised_audio",
                                         "删除定制声音",
                                         {
                                             Required(String("id", "定制声音的唯一标识")),
                                         }};

const ToolDecl kGetCustomisedAudioMan{"get_customised_audio",
                                      "获取定制声音详情",
                                      {
                                          Required(String("id", "定制声音的唯一标识")),
                                      }};

// Neither argument is required. The 1 and 10 belong to the declaration; the list handler has no
// fallback of its own and hands on args as it receives them.
const ToolDecl kListCustomisedAudioMan{"list_customised_audio",
                                       "获取定制声音列表",
                                       {
                                           Number("page", "页码", 1),
                                           Number("page_size", "每页数量", 10),
                                       }};

}  // namespace

mcp::ToolDefinition CreateCustomisedAudioManTool() { return BuildTool(kCreateCustomisedAudioMan); }

mcp::HandlerOutcome CreateCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                                 const mcp::CallToolRequest& request) {
  // The lambda captures nothing: client and args arrive as references from Forward, so neither
  // should be kept beyond the call.
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.CreateCustomisedAudioMan(args);
                 });
}

mcp::ToolDefinition DeleteCustomisedAudioManTool() { return BuildTool(kDeleteCustomisedAudioMan); }

mcp::HandlerOutcome DeleteCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                                 const mcp::CallToolRequest& request) {
  // The handler neither looks the voice up first nor asks for confirmation; one call goes straight
  // to the client's delete.
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.DeleteCustomisedAudioMan(args);
                 });
}

mcp::ToolDefinition GetCustomisedAudioManTool() { return BuildTool(kGetCustomisedAudioMan); }

mcp::HandlerOutcome GetCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                              const mcp::CallToolRequest& request) {
  // Delete and get declare the same "id" and differ here only in the client method named, so a
  // mix-up would still compile and turn a read into a removal.
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.GetCustomisedAudioMan(args);
                 });
}

mcp::ToolDefinition ListCustomisedAudioManTool() { return BuildTool(kListCustomisedAudioMan); }

mcp::HandlerOutcome ListCustomisedAudioManFunc(const mcp::CallContext& ctx,
                                               const mcp::CallToolRequest& request) {
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.ListCustomisedAudioMan(args);
                 });
}

}  // namespace orvane::tools
