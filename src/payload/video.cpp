/*
 * Describes a video and a page of videos as JSON shapes. One helper builds both video records from
 * a single field table, so a field added there reaches both. The second record is then wrapped as
 * a reference and as a list of references, which the page record points to next to the page
 * information.
 */
#include "payload/video.h"

#include "payload/page_info.h"

namespace orvane::payload {

namespace {

// A video; its two records have the same fields.
json::Shape VideoRecord(const char* name) {
  return json::Record(name, {
                                {"ID", "id", &json::kStringShape},
                                {"Status", "status", &json::kInt32Shape},
                                {"Progress", "progress", &json::kInt32Shape},
                                {"Msg", "msg", &json::kStringShape},
                                {"VideoURL", "video_url", &json::kStringShape},
                                {"SubtitleDataURL", "subtitle_data_url", &json::kStringShape},
                                {"CreateTime", "create_time", &json::kInt64Shape},
                                {"PreviewUrl", "preview_url", &json::kStringShape},
                                {"Duration", "duration", &json::kInt32Shape},
                                {"AudioUrls", "audio_urls", &json::kStringListShape},
                            });
}

}  // namespace

// Apart from the record name passed in, the two are identical.
const json::Shape VideoData = VideoRecord("VideoData");
const json::Shape VideoListInfo = VideoRecord("VideoListInfo");

namespace {
// Objects here are initialised in the order they are defined, so the record must stay above this
// reference, and the reference above the list.
const json::Shape VideoListInfoRef = json::RecordRef(VideoListInfo);
const json::Shape VideoListInfoRefList = json::ListOf(VideoListInfoRef);
}  // namespace

// The fields carry no keys of their own, so their names are the keys.
const json::Shape VideoListData =
    json::Record("VideoListData", {
                                      {"List", "List", &VideoListInfoRefList},
                                      {"PageInfo", "PageInfo", &PageInfoRef},
                                  });

}  // namespace orvane::payload
