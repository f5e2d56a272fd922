// PLACEHOLDER: replaced by the HTTP work.
#include "utils/common/request.h"

namespace orvane::common {

HttpResult Request(std::string_view, std::string_view, std::string_view, const Headers&) {
  return {"", "not implemented"};
}
std::string CanonicalHeaderKey(std::string_view name) { return std::string(name); }

}  // namespace orvane::common
