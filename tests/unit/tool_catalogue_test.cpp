#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "catalogue/listing.h"
#include "catalogue/registry.h"
#include "mcp/server.h"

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

#define ANNOTATIONS R"("annotations":{"destructiveHint":true,"openWorldHint":true},)"

// Every tool as a client must see it, in byte order of the names.
const std::pair<const char*, const char*> kListedTools[] = {
    {"create_audio_task",
     R"({)" ANNOTATIONS R"("description":"创建合成音频任务","inputSchema":{"properties":{)"
     R"("audio_man":{"description":"音频人声标识","type":"string"},)"
     R"("font_size":{"default":64,"description":"字体大小","type":"number"},)"
     R"("height":{"default":90,"description":"字幕高度","type":"number"},)"
     R"("pitch":{"default":1,"description":"音频音调","type":"number"},)"
     R"("speed":{"default":1,"description":"音频播放速度","type":"number"},)"
     R"("text":{"description":"合成的文本内容","properties":{"text":{"description":"合成的文本内容","type":"string"}},"type":"object"},)"
     R"("volume":{"default":100,"description":"音频音量","type":"number"},)"
     R"("width":{"default":1000,"description":"字幕宽度","type":"number"}},)"
     R"("required":["audio_man","speed","text"],"type":"object"},"name":"create_audio_task"})"},
    {"create_customised_audio",
     R"({)" ANNOTATIONS R"("description":"创建定制声音","inputSchema":{"properties":{)"
     R"("callback":{"description":"回调地址","type":"string"},)"
     R"("model_type":{"description":"模型类型","type":"string"},)"
     R"("name":{"description":"定制声音的名称","type":"string"},)"
     R"("text":{"description":"声音预览文本内容","type":"string"},)"
     R"("url":{"description":"音频文件的URL","type":"string"}},)"
     R"("required":["name","url"],"type":"object"},"name":"create_customised_audio"})"},
    {"create_customised_person",
     R"({)" ANNOTATIONS R"("description":"创建定制数字人","inputSchema":{"properties":{)"
     R"("callback":{"description":"回调地址","type":"string"},)"
     R"("material_video":{"description":"素材视频的URL","type":"string"},)"
     R"("name":{"description":"定制数字人的名称","type":"string"},)"
     R"("train_type":{"description":"训练类型，both：同时生成声音和形象、figure：仅生成形象","enum":["both","figure"],"type":"string"}},)"
     R"("required":["name","material_video"],"type":"object"},"name":"create_customised_person"})"},
    {"create_video",
     R"({)" ANNOTATIONS R"("description":"创建合成视频任务","inputSchema":{"properties":{)"
     R"("audio":{"description":"音频配置","properties":{)"
     R"("language":{"description":"音频语言，默认为cn","type":"string"},)"
     R"("tts":{"description":"TTS配置","properties":{)"
     R"("audio_man":{"description":"音频人声标识","type":"string"},)"
     R"("speed":{"default":1,"description":"TTS语速","maximum":2,"minimum":0.5,"type":"number"},)"
     R"("text":{"description":"TTS文本，字符串数组，所有内容放到一个字符串上面。使用标点符号分割就行，不用分多个字符串","items":{"type":"string"},"type":"array"}},)"
     R"("required":["text","speed","audio_man"],"type":"object"},)"
     R"("type":{"default":"tts","description":"音频类型，必填参数","enum":["tts","audio"],"type":"string"},)"
     R"("volume":{"default":100,"description":"音频音量，必填参数","maximum":100,"minimum":1,"type":"number"},)"
     R"("wav_url":{"description":"音频文件URL","type":"string"}},"type":"object"},)"
     R"("bg":{"description":"背景配置","properties":{)"
     R"("height":{"default":1920,"description":"背景高度","type":"number"},)"
     R"("src_url":{"description":"背景图片URL","type":"string"},)"
     R"("width":{"default":1080,"description":"背景宽度","type":"number"},)"
     R"("x":{"default":0,"description":"背景X坐标","type":"number"},)"
     R"("y":{"default":0,"description":"背景Y坐标","type":"number"}},"type":"object"},)"
     R"("bg_color":{"description":"背景颜色，例：#EDEDED","type":"string"},)"
     R"("person":{"description":"数字人配置","properties":{)"
     R"("backway":{"description":"指定数字人驱动到素材末尾的播放顺序，1正放，2倒放","type":"number"},)"
     R"("drive_mode":{"description":"驱动模式。支持正常顺序驱动，和随机帧动作驱动random。默认正常顺序驱动","type":"string"},)"
     R"("figure_type":{"description":"数字人类型。若使用公共数字人必需传该参数。","type":"string"},)"
     R"("height":{"default":1920,"description":"数字人高度，推荐为1920","type":"number"},)"
     R"("id":{"description":"数字人唯一标识","type":"string"},)"
     R"("is_rgba_mode":{"description":"是否驱动四通道webm视频","type":"boolean"},)"
     R"("width":{"default":1080,"description":"数字人宽度，推荐为1080","type":"number"},)"
     R"("x":{"default":0,"description":"数字人X坐标，推荐为0","type":"number"},)"
     R"("y":{"default":480,"description":"数字人Y坐标，推荐为480","type":"number"}},)"
     R"("required":["id","x","y","width","height"],"type":"object"},)"
     R"("screen_height":{"default":1920,"description":"屏幕高度","type":"number"},)"
     R"("screen_width":{"default":1080,"description":"屏幕宽度","type":"number"},)"
     R"("subtitle_config":{"description":"字幕配置","properties":{)"
     R"("color":{"description":"字幕颜色","type":"string"},)"
     R"("font_id":{"description":"字幕字体ID","type":"string"},)"
     R"("font_size":{"default":64,"description":"字幕字体大小","type":"number"},)"
     R"("height":{"default":200,"description":"字幕高度","type":"number"},)"
     R"("show":{"description":"是否显示字幕","type":"boolean"},)"
     R"("stroke_color":{"description":"字幕描边颜色","type":"string"},)"
     R"("stroke_width":{"default":7,"description":"字幕描边宽度","type":"number"},)"
     R"("width":{"default":1000,"description":"字幕宽度","type":"number"},)"
     R"("x":{"default":31,"description":"字幕X坐标","type":"number"},)"
     R"("y":{"default":1521,"description":"字幕Y坐标","type":"number"}},"type":"object"}},)"
     R"("required":["person","audio","screen_width","screen_height"],"type":"object"},"name":"create_video"})"},
    {"customised_person",
     R"({)" ANNOTATIONS R"("description":"获取定制数字人","inputSchema":{"properties":{)"
     R"("id":{"description":"定制数字人的唯一标识","type":"string"}},)"
     R"("required":["id"],"type":"object"},"name":"customised_person"})"},
    {"delete_customised_audio",
     R"({)" ANNOTATIONS R"("description":"删除定制声音","inputSchema":{"properties":{)"
     R"("id":{"description":"定制声音的唯一标识","type":"string"}},)"
     R"("required":["id"],"type":"object"},"name":"delete_customised_audio"})"},
    {"delete_customised_person",
     R"({)" ANNOTATIONS R"("description":"删除定制数字人","inputSchema":{"properties":{)"
     R"("id":{"description":"定制数字人的唯一标识","type":"string"}},)"
     R"("required":["id"],"type":"object"},"name":"delete_customised_person"})"},
    {"delete_video",
     R"({)" ANNOTATIONS R"("description":"删除合成视频","inputSchema":{"properties":{)"
     R"("id":{"description":"视频唯一标识","type":"string"}},)"
     R"("required":["id"],"type":"object"},"name":"delete_video"})"},
    {"font_List",
     R"({)" ANNOTATIONS
     R"("description":"获取可用字体列表","inputSchema":{"properties":{},"type":"object"},"name":"font_List"})"},
    {"get_access_token",
     R"({)" ANNOTATIONS R"("description":"获取 access_token","inputSchema":{"properties":{)"
     R"("app_id":{"description":"app_id","type":"string"},)"
     R"("secret_key":{"description":"secret_key","type":"string"}},)"
     R"("required":["app_id","secret_key"],"type":"object"},"name":"get_access_token"})"},
    {"get_audio_task_state",
     R"({)" ANNOTATIONS R"("description":"获取合成音频任务状态","inputSchema":{"properties":{)"
     R"("task_id":{"description":"音频合成任务的唯一标识","type":"string"}},)"
     R"("required":["task_id"],"type":"object"},"name":"get_audio_task_state"})"},
    {"get_customised_audio",
     R"({)" ANNOTATIONS R"("description":"获取定制声音详情","inputSchema":{"properties":{)"
     R"("id":{"description":"定制声音的唯一标识","type":"string"}},)"
     R"("required":["id"],"type":"object"},"name":"get_customised_audio"})"},
    {"get_user_info",
     R"({)" ANNOTATIONS
     R"("description":"获取用户信息","inputSchema":{"properties":{},"type":"object"},"name":"get_user_info"})"},
    {"list_common_dp",
     R"({)" ANNOTATIONS
     R"("description":"获取公共数字人列表","inputSchema":{"properties":{},"type":"object"},"name":"list_common_dp"})"},
    {"list_customised_audio",
     R"({)" ANNOTATIONS R"("description":"获取定制声音列表","inputSchema":{"properties":{)"
     R"("page":{"default":1,"description":"页码","type":"number"},)"
     R"("page_size":{"default":10,"description":"每页数量","type":"number"}},)"
     R"("type":"object"},"name":"list_customised_audio"})"},
    {"list_customised_person",
     R"({)" ANNOTATIONS
     R"("description":"获取定制数字人列表","inputSchema":{"properties":{},"type":"object"},"name":"list_customised_person"})"},
    {"video", R"({)" ANNOTATIONS R"("description":"获取合成视频详情","inputSchema":{"properties":{)"
              R"("id":{"description":"视频唯一标识","type":"string"}},)"
              R"("required":["id"],"type":"object"},"name":"video"})"},
    {"video_list",
     R"({)" ANNOTATIONS R"("description":"获取合成视频列表","inputSchema":{"properties":{)"
     R"("page":{"default":1,"description":"页码","type":"number"},)"
     R"("page_size":{"default":10,"description":"每页数量","type":"number"}},)"
     R"("type":"object"},"name":"video_list"})"},
};

#undef ANNOTATIONS

TEST(ToolCatalogueTest, ToolsListShowsEveryToolExactly) {
  mcp::Server server = CatalogueServer();
  const std::string answer = Answer(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");

  std::string expected = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)";
  for (const auto& [name, tool] : kListedTools) {
    // Each tool on its own first, so that a difference names its tool.
    EXPECT_NE(answer.find(tool), std::string::npos) << name << " is not listed as\n" << tool;
    if (&tool != &kListedTools[0].second) expected += ',';
    expected += tool;
  }
  expected += "]}}";
  EXPECT_EQ(answer, expected);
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
