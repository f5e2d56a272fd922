// The font list endpoint.
#include "model/font_list.h"
#include "service/base.h"

namespace orvane::service {

namespace {
const Endpoint kFontList{"GET", "/open/v1/font_list", false, &model::FontListDataList};
}  // namespace

ApiResult OrvaneOpenApiService::GetFontList() { return Call(kFontList, std::nullopt); }

}  // namespace orvane::service
