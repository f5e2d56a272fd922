/*
 * Builds the paging parts of list replies and the shared not-found refusal for the entity tables.
 */
#include "entity_table.h"

namespace orvane::mock {
namespace {

// Bounds the product (page - 1) * size in Table::Page.
constexpr int64_t kMaxPage = 1000000;

}  // namespace

// Rounds the page count up: 21 entries at 10 a page give 3, none give 0. size must not be zero.
Json PageInfo(int64_t page, int64_t size, int64_t total) {
  return {{"page", page},
          {"size", size},
          {"total_count", total},
          {"total_page", (total + size - 1) / size}};
}

// Reads the paging parameters "page" and "page_size" (defaults 1 and 10).
MaybeFault ReadPaging(const Json& params, int64_t* page, int64_t* size) {
  *page = 1;
  *size = 10;
  if (MaybeFault f = OptionalInteger(params, "page", 1, kMaxPage, page)) return f;
  return OptionalInteger(params, "page_size", 1, kMaxPageSize, size);
}

Fault NotFound(std::string_view what, std::string_view id) {
  return Fault{kCodeNotFound, std::string(what) + " not found: " + std::string(id)};
}

}  // namespace orvane::mock
