#pragma once
// The Open API endpoints behind the forwarding tools: one row per tool. Every
// test that needs a tool's method or path takes it from here.

#include <string_view>

namespace orvane::testing {

struct ForwardingEndpoint {
  const char* tool;    // the MCP tool's name
  const char* method;  // "GET" (arguments, if any, in the query) or "POST" (as the JSON body)
  const char* path;    // the Open API path
};

// The 17 tools that forward a call to one endpoint: every tool but
// "get_access_token". Grouped as account and common, audio, custom voice,
// digital person, video.
inline constexpr ForwardingEndpoint kForwardingEndpoints[] = {
    {"get_user_info", "GET", "/open/v1/user_info"},
    {"font_List", "GET", "/open/v1/font_list"},
    {"list_common_dp", "GET", "/open/v1/list_common_dp"},
    {"create_audio_task", "POST", "/open/v1/create_audio_task"},
    {"get_audio_task_state", "POST", "/open/v1/audio_task_state"},
    {"create_customised_audio", "POST", "/open/v1/create_customised_audio"},
    {"delete_customised_audio", "POST", "/open/v1/delete_customised_audio"},
    {"get_customised_audio", "GET", "/open/v1/customised_audio"},
    {"list_customised_audio", "POST", "/open/v1/list_customised_audio"},
    {"create_customised_person", "POST", "/open/v1/create_customised_person"},
    {"delete_customised_person", "POST", "/open/v1/delete_customised_person"},
    {"customised_person", "GET", "/open/v1/customised_person"},
    {"list_customised_person", "POST", "/open/v1/list_customised_person"},
    {"create_video", "POST", "/open/v1/create_video"},
    {"delete_video", "POST", "/open/v1/delete_video"},
    {"video", "GET", "/open/v1/video"},
    {"video_list", "POST", "/open/v1/video_list"},
};

// The token endpoint (POST): "get_access_token" and every other call's token
// come from here.
inline constexpr char kTokenPath[] = "/open/v1/access_token";

// The row of |tool|; nullptr when no forwarding tool has that name.
constexpr const ForwardingEndpoint* FindEndpoint(std::string_view tool) {
  for (const ForwardingEndpoint& e : kForwardingEndpoints) {
    if (tool == e.tool) return &e;
  }
  return nullptr;
}

// The row of |tool|, which must be a forwarding tool (checked at compile time
// where |tool| is a constant).
// (No pointer is compared with null here: some sanitizer builds cannot
// evaluate that at compile time.)
constexpr const ForwardingEndpoint& EndpointOf(std::string_view tool) {
  for (const ForwardingEndpoint& e : kForwardingEndpoints) {
    if (tool == e.tool) return e;
  }
  throw "not a forwarding tool";
}

// The Open API path of |tool|, which must be a forwarding tool.
constexpr const char* PathOf(std::string_view tool) { return EndpointOf(tool).path; }

}  // namespace orvane::testing
