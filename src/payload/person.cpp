#include "payload/person.h"

#include "payload/page_info.h"

namespace orvane::payload {

const json::Shape CommonDigitalPersonFigure = json::Record(
    "CommonDigitalPersonFigure", {
                                     {"PicPath", "pic_path", &json::kStringShape},
                                     {"Type", "type", &json::kStringShape},
                                     {"Cover", "cover", &json::kStringShape},
                                     {"Width", "width", &json::kInt32Shape},
                                     {"Height", "height", &json::kInt32Shape},
                                     {"PreviewVideoUrl", "preview_video_url", &json::kStringShape},
                                 });

namespace {
const json::Shape CommonDigitalPersonFigureList = json::ListOf(CommonDigitalPersonFigure);
}  // namespace

const json::Shape CommonDigitalPersonItem = json::Record(
    "CommonDigitalPersonItem", {
                                   {"Id", "id", &json::kStringShape},
                                   {"Name", "name", &json::kStringShape},
                                   {"Figures", "figures", &CommonDigitalPersonFigureList},
                                   {"Gender", "gender", &json::kStringShape},
                                   {"Width", "width", &json::kInt32Shape},
                                   {"Height", "height", &json::kInt32Shape},
                                   {"AudioName", "audio_name", &json::kStringShape},
                                   {"AudioManId", "audio_man_id", &json::kStringShape},
                                   {"AudioPreview", "audio_preview", &json::kStringShape},
                               });

const json::Shape CommonDigitalPersonPageInfo = json::Record(
    "CommonDigitalPersonPageInfo", {
                                       {"Page", "page", &json::kInt32Shape},
                                       {"Size", "size", &json::kInt32Shape},
                                       {"TotalCount", "total_count", &json::kInt32Shape},
                                       {"TotalPage", "total_page", &json::kInt32Shape},
                                   });

namespace {
const json::Shape CommonDigitalPersonItemList = json::ListOf(CommonDigitalPersonItem);
}  // namespace

const json::Shape ListCommonDigitalPersonData = json::Record(
    "ListCommonDigitalPersonData", {
                                       {"List", "list", &CommonDigitalPersonItemList},
                                       {"PageInfo", "page_info", &CommonDigitalPersonPageInfo},
                                   });

namespace {

// A customised digital person; its two records have the same fields.
json::Shape CustomisedPersonRecord(const char* name) {
  return json::Record(name, {
                                {"ID", "id", &json::kStringShape},
                                {"Name", "name", &json::kStringShape},
                                {"Type", "type", &json::kStringShape},
                                {"PicURL", "pic_url", &json::kStringShape},
                                {"PreviewUrl", "preview_url", &json::kStringShape},
                                {"Width", "width", &json::kInt32Shape},
                                {"Height", "height", &json::kInt32Shape},
                                {"AudioManID", "audio_man_id", &json::kStringShape},
                                {"Status", "status", &json::kInt32Shape},
                                {"ErrReason", "err_reason", &json::kStringShape},
                                {"IsOpen", "is_open", &json::kInt32Shape},
                                {"Reason", "reason", &json::kStringShape},
                                {"Progress", "progress", &json::kInt32Shape},
                                {"CreateTime", "create_time", &json::kInt32Shape},
                            });
}

}  // namespace

const json::Shape CustomisedPersonItemData = CustomisedPersonRecord("CustomisedPersonItemData");
const json::Shape DpOpenCustomisedPersonItemRspData =
    CustomisedPersonRecord("DpOpenCustomisedPersonItemRspData");

namespace {
const json::Shape DpOpenCustomisedPersonItemRspDataRef =
    json::RecordRef(DpOpenCustomisedPersonItemRspData);
const json::Shape DpOpenCustomisedPersonItemRspDataRefList =
    json::ListOf(DpOpenCustomisedPersonItemRspDataRef);
}  // namespace

const json::Shape ListCustomisedPersonData = json::Record(
    "ListCustomisedPersonData", {
                                    {"List", "list", &DpOpenCustomisedPersonItemRspDataRefList},
                                    {"PageInfo", "page_info", &PageInfoRef},
                                });

}  // namespace orvane::payload
