// The video payloads.

#include "payload/video.h"

#include "unit/payload/shape_table.h"

namespace orvane::payload {
namespace {

// create_time is int64 here, so 1700000000000 fits, which the person payloads refuse;
// 9223372036854775807 is the last value accepted. duration stays int32. For audio_urls, a bad
// element is reported with type string and a bad whole value with []string.
TEST(VideoPayload, OneVideo) {
  ExpectVerdicts(
      VideoData,
      {
          {R"({"id":"v","status":1,"progress":100,"msg":"","video_url":"u",)"
           R"("subtitle_data_url":"s","create_time":1700000000000,"preview_url":"p",)"
           R"("duration":12,"audio_urls":["a","b"]})",
           nullptr},
          {"null", nullptr},
          {R"({"create_time":9223372036854775807,"audio_urls":null})", nullptr},
          {R"({"create_time":9223372036854775808})",
           "json: cannot unmarshal number 9223372036854775808 into field VideoData.create_time of "
           "type int64"},
          {R"({"duration":2147483648})",
           "json: cannot unmarshal number 2147483648 into field VideoData.duration of type int32"},
          {R"({"audio_urls":[1]})",
           "json: cannot unmarshal number 1 into field VideoData.audio_urls of type string"},
          {R"({"audio_urls":"a"})",
           "json: cannot unmarshal string into field VideoData.audio_urls of type []string"},
          {R"("v")", "json: cannot unmarshal string into value of type VideoData"},
      });
}

// Keys match without regard to case, so LIST, PAGEINFO and pageinfo are all checked, and errors
// use the declared spellings List and PageInfo. An underscore is a real difference, not one of
// case. The entries are VideoListInfo records, and null passes as one. In the paging record,
// 4294967296 fits total_count but not size.
TEST(VideoPayload, VideoList) {
  ExpectVerdicts(
      VideoListData,
      {
          {R"({"list":[{"create_time":1700000000000},null],"PAGEINFO":{"total_count":4294967296}})",
           nullptr},
          // "page_info" is no key of this record: whatever it holds is skipped.
          {R"({"list":[],"page_info":{"size":"ten","total_count":"many"}})", nullptr},
          {R"({"LIST":[{"status":1.5}]})",
           "json: cannot unmarshal number 1.5 into field VideoListInfo.status of type int32"},
          {R"({"List":{}})",
           "json: cannot unmarshal object into field VideoListData.List of type []VideoListInfo"},
          {R"({"pageinfo":{"size":4294967296}})",
           "json: cannot unmarshal number 4294967296 into field PageInfo.size of type int32"},
          {R"({"PageInfo":"first"})",
           "json: cannot unmarshal string into field VideoListData.PageInfo of type PageInfo"},
      });
}

}  // namespace
}  // namespace orvane::payload
