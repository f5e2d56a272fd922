// The paging record shared by the list payloads.

#include "payload/page_info.h"

#include "unit/payload/shape_table.h"

namespace orvane::payload {
namespace {

// The widths differ by field: page and size are int32, total_count and total_page int64. So
// 2147483648 is too large for size, while 4294967296 fits total_page, and total_count ends at
// 9223372036854775807. Fractions are refused for int64 as well. Errors found through PageInfoRef
// carry the name PageInfo, so the text does not show which of the two shapes a payload uses.
TEST(PageInfoPayload, TwoInt32AndTwoInt64) {
  ExpectVerdicts(
      PageInfo,
      {
          {R"({"page":1,"size":2147483647,"total_count":9223372036854775807,)"
           R"("total_page":-9223372036854775808})",
           nullptr},
          {"null", nullptr},
          {R"({"page":null,"size":null,"total_count":null,"total_page":null})", nullptr},
          {R"({"size":2147483648})",
           "json: cannot unmarshal number 2147483648 into field PageInfo.size of type int32"},
          {R"({"page":"1"})",
           "json: cannot unmarshal string into field PageInfo.page of type int32"},
          {R"({"total_count":9223372036854775808})",
           "json: cannot unmarshal number 9223372036854775808 into field PageInfo.total_count of "
           "type int64"},
          {R"({"total_page":1.5})",
           "json: cannot unmarshal number 1.5 into field PageInfo.total_page of type int64"},
          {"7", "json: cannot unmarshal number 7 into value of type PageInfo"},
      });
  // By reference: the same checks, null or absent leaves it empty.
  ExpectVerdicts(PageInfoRef,
                 {
                     {"null", nullptr},
                     {R"({"total_page":4294967296})", nullptr},
                     {R"({"page":2147483648})",
                      "json: cannot unmarshal number 2147483648 into field PageInfo.page of type "
                      "int32"},
                 });
}

}  // namespace
}  // namespace orvane::payload
