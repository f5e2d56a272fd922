/*
 * Declares the two audio task tools and their handlers. Each tool has a constant table that
 * BuildTool turns into its definition, and a handler that passes the call through Forward to the
 * matching client method.
 */
#include "tools/tool_audio.h"

#include "tools/base.h"

namespace orvane::tools {

namespace {

// The schema's required list becomes audio_man, speed, text, in this order. The text argument is
// an object that holds a string also called "text". The table is filled during static
// initialisation, so another file's static initialiser must not rely on it.
const ToolDecl kCreateAudioTask{
    "create_audio_task",
    "创建合成音频任务",
    {
        Required(String("audio_man", "音频人声标识")),
        Required(Number("speed", "音频播放速度", 1)),
        Number("pitch", "音频音调", 1),
        Required(Object("text", "合成的文本内容",
                        R"({"text": {"type": "string", "description": "合成的文本内容"}})")),
        Number("volume", "音频音量", 100),
        Number("font_size", "字体大小", 64),
        Number("width", "字幕宽度", 1000),
        Number("height", "字幕高度", 90),
    }};

const ToolDecl kGetAudioTaskState{"get_audio_task_state",
                                  "获取合成音频任务状态",
                                  {
                                      Required(String("task_id", "音频合成任务的唯一标识")),
                                  }};

}  // namespace

mcp::ToolDefinition CreateAudioTaskTool() { return BuildTool(kCreateAudioTask); }

mcp::HandlerOutcome CreateAudioTaskFunc(const mcp::CallContext& ctx,
                                        const mcp::CallToolRequest& request) {
  // The lambda must capture nothing, because Operation is a plain function pointer.
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.CreateAudioTask(args);
                 });
}

mcp::ToolDefinition GetAudioTaskStateTool() { return BuildTool(kGetAudioTaskState); }

mcp::HandlerOutcome GetAudioTaskStateFunc(const mcp::CallContext& ctx,
                                          const mcp::CallToolRequest& request) {
  // The task_id reaches the client method inside |args|, as the caller sent it.
  return Forward(ctx, request,
                 [](service::OrvaneOpenApiService& client, const service::Params& args) {
                   return client.GetAudioTaskState(args);
                 });
}

}  // namespace orvane::tools
