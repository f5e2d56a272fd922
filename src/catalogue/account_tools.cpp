// The account, the access token and the fonts.
#include "catalogue/tables.h"
#include "payload/account.h"

namespace orvane::catalogue {

const std::vector<ToolRow>& AccountTools() {
  static const std::vector<ToolRow> rows = {
      {"get_user_info",
       "User info",
       Effect::kRead,
       "获取用户信息",
       {},
       {http::Method::kGet, "/open/v1/user_info", Args::kNone, &payload::GetUserInfoData}},
      {"get_access_token",
       "Access token",
       Effect::kRead,
       "获取 access_token",
       {
           Required(String("app_id", "app_id")),
           Required(String("secret_key", "secret_key")),
       },
       {},
       ToolKind::kAccessToken},
      {"font_List",
       "Font list",
       Effect::kRead,
       "获取可用字体列表",
       {},
       {http::Method::kGet, "/open/v1/font_list", Args::kNone, &payload::FontListDataList}},
  };
  return rows;
}

}  // namespace orvane::catalogue
