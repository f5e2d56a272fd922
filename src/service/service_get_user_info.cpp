// The account information endpoint.
#include "model/user_info.h"
#include "service/base.h"

namespace orvane::service {

ApiResult OrvaneOpenApiService::GetUserInfo() {
  static const Endpoint endpoint{"GET", "/open/v1/user_info", false, &model::GetUserInfoData};
  return Call(endpoint, std::nullopt);
}

}  // namespace orvane::service
