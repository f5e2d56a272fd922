#include "utils/common/common.h"

#include "utils/json/writer.h"

namespace orvane::common {

std::string StrVal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_float: {
      std::string out;
      json::WriteDoublePlain(value.get<double>(), &out);
      return out;
    }
    default:
      // Integers and number literals keep their exact text; arrays and
      // objects are compact JSON.
      return json::Write(value);
  }
}

}  // namespace orvane::common
