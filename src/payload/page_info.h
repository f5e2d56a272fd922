#pragma once
// The paging record shared by the list payloads.

#include "json/shape.h"

namespace orvane::payload {

// The position of one page in a paged answer: "page" and "size" (32-bit),
// "total_count" and "total_page" (64-bit).
extern const json::Shape PageInfo;
// PageInfo held by reference: absent or null leaves it empty.
extern const json::Shape PageInfoRef;

}  // namespace orvane::payload
