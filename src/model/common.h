#pragma once
// Records shared by several tool groups.

#include <string_view>

#include "utils/json/shape.h"

namespace orvane::model {

// The position of one page in a paged answer: "page" and "size" (32-bit),
// "total_count" and "total_page" (64-bit).
extern const json::Shape PageInfo;
// PageInfo held by reference: absent or null leaves it empty.
extern const json::Shape PageInfoRef;

// The shape of the field named |field| (its name in code) of |record|: the
// decode target that an operation takes from its response record. A record
// without that field is a defect of the build and stops the program.
const json::Shape& Member(const json::Shape& record, std::string_view field);

}  // namespace orvane::model
