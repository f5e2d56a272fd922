// The account information endpoint.
#include "model/user_info.h"
#include "service/base.h"

namespace orvane::service {

namespace {
const Endpoint kUserInfo{"GET", "/open/v1/user_info", false, &model::GetUserInfoData};
}  // namespace

ApiResult OrvaneOpenApiService::GetUserInfo() { return Call(kUserInfo, std::nullopt); }

}  // namespace orvane::service
