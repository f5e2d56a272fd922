// The video synthesis endpoints.
#include "model/video.h"
#include "service/base.h"

namespace orvane::service {

namespace {
const Endpoint kCreate{"POST", "/open/v1/create_video", true, &json::kStringShape};
// The deletion's payload lands in the reply's "msg" member, a string.
const Endpoint kDelete{"POST", "/open/v1/delete_video", true, &json::kStringShape};
const Endpoint kGet{"GET", "/open/v1/video", true, &model::VideoData};
const Endpoint kList{"POST", "/open/v1/video_list", true, &model::VideoListData};
}  // namespace

ApiResult OrvaneOpenApiService::CreateVideo(const Params& req) { return Call(kCreate, req); }

ApiResult OrvaneOpenApiService::DeleteVideo(const Params& req) { return Call(kDelete, req); }

ApiResult OrvaneOpenApiService::GetVideo(const Params& req) { return Call(kGet, req); }

ApiResult OrvaneOpenApiService::VideoList(const Params& req) { return Call(kList, req); }

}  // namespace orvane::service
