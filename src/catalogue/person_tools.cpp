// The public and custom digital persons.
#include "catalogue/tables.h"
#include "payload/person.h"

namespace orvane::catalogue {

const std::vector<ToolRow>& PersonTools() {
  static const std::vector<ToolRow> rows = {
      {"list_common_dp",
       "Public digital persons",
       Effect::kRead,
       "获取公共数字人列表",
       {},
       {http::Method::kGet, "/open/v1/list_common_dp", Args::kNone,
        &payload::ListCommonDigitalPersonData}},
      {"create_customised_person",
       "Create custom digital person",
       Effect::kCreate,
       "创建定制数字人",
       {
           Required(String("name", "定制数字人的名称")),
           Required(String("material_video", "素材视频的URL")),
           String("train_type", "训练类型，both：同时生成声音和形象、figure：仅生成形象",
                  {"both", "figure"}),
           String("callback", "回调地址"),
       },
       {http::Method::kPost, "/open/v1/create_customised_person", Args::kJsonBody,
        &json::kStringShape}},
      {"delete_customised_person",
       "Delete custom digital person",
       Effect::kDelete,
       "删除定制数字人",
       {
           Required(String("id", "定制数字人的唯一标识")),
       },
       {http::Method::kPost, "/open/v1/delete_customised_person", Args::kJsonBody,
        &json::kStringShape}},
      {"customised_person",
       "Custom digital person",
       Effect::kRead,
       "获取定制数字人",
       {
           Required(String("id", "定制数字人的唯一标识")),
       },
       {http::Method::kGet, "/open/v1/customised_person", Args::kQuery,
        &payload::CustomisedPersonItemData}},
      {"list_customised_person",
       "Custom digital persons",
       Effect::kRead,
       "获取定制数字人列表",
       {},
       {http::Method::kPost, "/open/v1/list_customised_person", Args::kJsonBody,
        &payload::ListCustomisedPersonData}},
  };
  return rows;
}

}  // namespace orvane::catalogue
