#include "payload/page_info.h"

namespace orvane::payload {

const json::Shape PageInfo =
    json::Record("PageInfo", {
                                 {"Page", "page", &json::kInt32Shape},
                                 {"Size", "size", &json::kInt32Shape},
                                 {"TotalCount", "total_count", &json::kInt64Shape},
                                 {"TotalPage", "total_page", &json::kInt64Shape},
                             });

// Built here, next to PageInfo, because RecordRef reads the record's name:
// the other files only point at the finished shape.
const json::Shape PageInfoRef = json::RecordRef(PageInfo);

}  // namespace orvane::payload
