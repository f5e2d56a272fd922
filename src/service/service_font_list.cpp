// The font list endpoint.
#include "model/common.h"
#include "model/font_list.h"
#include "service/base.h"

namespace orvane::service {

// Sends no arguments: with the false flag Call passes empty Params, which leaves the query string
// empty.
ApiResult OrvaneOpenApiService::GetFontList() {
  static const Endpoint endpoint{"GET", "/open/v1/font_list", false,
                                 &model::Member(model::FontListResp, "Data")};
  return Call(endpoint, std::nullopt);
}

}  // namespace orvane::service
