#include "payload/account.h"

namespace orvane::payload {

const json::Shape GetUserInfoData = json::Record(
    "GetUserInfoData", {
                           {"Name", "name", &json::kStringShape},
                           {"Id", "id", &json::kStringShape},
                           {"CustomPersonNums", "custom_person_nums", &json::kInt32Shape},
                           {"CustomPersonLimit", "custom_person_limit", &json::kInt32Shape},
                           {"VideoCreateSeconds", "video_create_seconds", &json::kInt32Shape},
                           {"VideoCreateLimit", "video_create_limit", &json::kInt32Shape},
                       });

const json::Shape FontListData =
    json::Record("FontListData", {
                                     {"Id", "id", &json::kStringShape},
                                     {"Name", "name", &json::kStringShape},
                                     {"Preview", "preview", &json::kStringShape},
                                     {"TtfPath", "ttf_path", &json::kStringShape},
                                 });

const json::Shape FontListDataList = json::ListOf(FontListData);

}  // namespace orvane::payload
