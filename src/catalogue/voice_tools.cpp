// The custom voices.
#include "catalogue/tables.h"
#include "payload/voice.h"

namespace orvane::catalogue {

const std::vector<ToolRow>& VoiceTools() {
  static const std::vector<ToolRow> rows = {
      {"create_customised_audio",
       "Create custom voice",
       Effect::kCreate,
       "创建定制声音",
       {
           Required(String("name", "定制声音的名称")),
           Required(String("url", "音频文件的URL")),
           String("model_type", "模型类型"),
           String("text", "声音预览文本内容"),
           String("callback", "回调地址"),
       },
       {http::Method::kPost, "/open/v1/create_customised_audio", Args::kJsonBody,
        &json::kStringShape}},
      {"delete_customised_audio",
       "Delete custom voice",
       Effect::kDelete,
       "删除定制声音",
       {
           Required(String("id", "定制声音的唯一标识")),
       },
       {http::Method::kPost, "/open/v1/delete_customised_audio", Args::kJsonBody,
        &json::kStringShape}},
      {"get_customised_audio",
       "Custom voice",
       Effect::kRead,
       "获取定制声音详情",
       {
           Required(String("id", "定制声音的唯一标识")),
       },
       {http::Method::kGet, "/open/v1/customised_audio", Args::kQuery,
        &payload::CustomisedAudioManData}},
      {"list_customised_audio",
       "Custom voices",
       Effect::kRead,
       "获取定制声音列表",
       {
           Number("page", "页码", 1),
           Number("page_size", "每页数量", 10),
       },
       {http::Method::kPost, "/open/v1/list_customised_audio", Args::kJsonBody,
        &payload::CustomisedAudioManListData}},
  };
  return rows;
}

}  // namespace orvane::catalogue
