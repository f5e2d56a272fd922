#include "model/common.h"

#include <cstdio>
#include <cstdlib>

namespace orvane::model {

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

const json::Shape& Member(const json::Shape& record, std::string_view field) {
  for (const json::Field& f : record.fields) {
    if (field == f.name) return *f.shape;
  }
  std::fprintf(stderr, "record %s has no field %.*s\n", record.name, static_cast<int>(field.size()),
               field.data());
  std::abort();
}

}  // namespace orvane::model
