/*
 * Offers the public digital persons as a list, and the customised ones through create, delete, get
 * and list tools. Each definition is built from a constant declaration, and each handler lets
 * Forward run a lambda that calls one client method. The lambdas come in two kinds: the public
 * list ignores the call's arguments, while the four customised-person handlers pass them on
 * unchanged.
 */
#include "tools/tool_customised_person.h"

#include "tools/base.h"

namespace orvane::tools {

namespace {

const ToolDecl kListCommonDigitalPerson{"list_common_dp", "获取公共数字人列表", {}};

// "train_type" is optional and carries its two values twice: in the description, where "both"
// yields voice and figure and "figure" the figure alone, and in the list after it. A new value has
// to go into both places.
const ToolDecl kCreateCustomisedPerson{
    "create_customised_person",
    "创建定制数字人",
    {
        Required(String("name", "定制数字人的名称")),
        Required(String("material_video", "素材视频的URL")),
        String("train_type", "训练类型，both：同时生成声音和形象、figure：仅生成形象",
               {"both", "figure"}),
        String("callback", "回调地址"),
    }};

const ToolDecl kDeleteCustomisedPerson{"delete_customised_person",
                                       "删除定制数字人",
                                       {
                                           Required(String("id", "定制数字人的唯一标识")),
                                       }};

// Clients call the tool by this exact string, which has no "get_" in front, unlike the function
// names below.
const ToolDecl kGetCustomisedPerson{"customised_person",
                                    "获取定制数字人",
                                    {
                                        Required(String("id", "定制数字人的唯一标识")),
                                    }};

const ToolDecl kListCustomisedPerson{"list_customised_person", "获取定制数字人列表", {}};

}  // namespace

mcp::ToolDefinition ListCommonDigitalPersonTool() { return BuildTool(kListCommonDigitalPerson); }

mcp::HandlerOutcome ListCommonDigitalPersonFunc(const mcp::CallContext& ctx,
                                                const mcp::CallToolRequest& request) {
  // The Params parameter is unnamed because the client method takes none; an argument sent with
  // the call is dropped here.
  return Forward(ctx, request, [](service::OrvaneOpenApiService& client, const service::Params&) {
    return client.ListCommonDigitalPerson();
  });
}

mcp::ToolDefinition CreateCustomisedPersonTool() { return BuildTool(kCreateCustomisedPerson); }

mcp::HandlerOutcome CreateCustomisedPersonFunc(const mcp::CallContext& ctx,
                                               const mcp::CallToolRequest& request) {
  // Nothing is checked or filled in here: without "train_type" in the call, this lambda adds no
  // value for it.
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.CreateCustomisedPerson(args);
                 });
}

mcp::ToolDefinition DeleteCustomisedPersonTool() { return BuildTool(kDeleteCustomisedPerson); }

mcp::HandlerOutcome DeleteCustomisedPersonFunc(const mcp::CallContext& ctx,
                                               const mcp::CallToolRequest& request) {
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.DeleteCustomisedPerson(args);
                 });
}

mcp::ToolDefinition GetCustomisedPersonTool() { return BuildTool(kGetCustomisedPerson); }

mcp::HandlerOutcome GetCustomisedPersonFunc(const mcp::CallContext& ctx,
                                            const mcp::CallToolRequest& request) {
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.GetCustomisedPerson(args);
                 });
}

mcp::ToolDefinition ListCustomisedPersonTool() { return BuildTool(kListCustomisedPerson); }

mcp::HandlerOutcome ListCustomisedPersonFunc(const mcp::CallContext& ctx,
                                             const mcp::CallToolRequest& request) {
  // Args are passed on although the declaration is empty, so a call carrying, say, "page" has it
  // handed to the client method, where the public list would drop it.
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.ListCustomisedPerson(args);
                 });
}

}  // namespace orvane::tools
