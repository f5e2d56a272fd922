// The video synthesis endpoints.
#include "model/common.h"
#include "model/video.h"
#include "service/base.h"

namespace orvane::service {

// The endpoint is a function-local static: it is built on the first call, under the language's
// thread-safe initialisation, and reused afterwards. Its true flag goes with a request handed to
// Call, whereas GetUserInfo pairs false with std::nullopt.
ApiResult OrvaneOpenApiService::CreateVideo(const Params& req) {
  static const Endpoint endpoint{"POST", "/open/v1/create_video", true,
                                 &model::Member(model::CreateVideoResp, "Data")};
  return Call(endpoint, req);
}

ApiResult OrvaneOpenApiService::DeleteVideo(const Params& req) {
  // The reply record has no "data" member: the payload is checked as its Msg string.
  static const Endpoint endpoint{"POST", "/open/v1/delete_video", true,
                                 &model::Member(model::DeleteVideoResp, "Msg")};
  return Call(endpoint, req);
}

// A GET that still has parameters: they are handed to Call just as for the POST endpoints.
ApiResult OrvaneOpenApiService::GetVideo(const Params& req) {
  static const Endpoint endpoint{"GET", "/open/v1/video", true,
                                 &model::Member(model::GetVideoResp, "Data")};
  return Call(endpoint, req);
}

// Listing goes by POST, unlike GetVideo.
ApiResult OrvaneOpenApiService::VideoList(const Params& req) {
  static const Endpoint endpoint{"POST", "/open/v1/video_list", true,
                                 &model::Member(model::VideoListResp, "Data")};
  return Call(endpoint, req);
}

}  // namespace orvane::service
