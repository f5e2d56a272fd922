// PLACEHOLDER: replaced by the HTTP work.
#include "utils/common/common.h"

namespace orvane::common {

std::string StrVal(const Json&) { return ""; }

}  // namespace orvane::common
