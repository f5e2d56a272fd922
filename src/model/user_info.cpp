/*
 * Describes the account record alone, with no reply record around it. Member compares names
 * exactly, so the identifier is found here as "Id", not as "ID" as in the custom voice record.
 */
#include "model/user_info.h"

namespace orvane::model {

const json::Shape GetUserInfoData = json::Record(
    "GetUserInfoData", {
                           {"Name", "name", &json::kStringShape},
                           {"Id", "id", &json::kStringShape},
                           {"CustomPersonNums", "custom_person_nums", &json::kInt32Shape},
                           {"CustomPersonLimit", "custom_person_limit", &json::kInt32Shape},
                           {"VideoCreateSeconds", "video_create_seconds", &json::kInt32Shape},
                           {"VideoCreateLimit", "video_create_limit", &json::kInt32Shape},
                       });

}  // namespace orvane::model
