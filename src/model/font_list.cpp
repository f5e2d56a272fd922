/*
 * Builds the font reply from the inside out: one font, a list of fonts, then the whole reply,
 * whose payload is that list itself with no page record around it.
 */
#include "model/font_list.h"

namespace orvane::model {

const json::Shape FontListData =
    json::Record("FontListData", {
                                     {"Id", "id", &json::kStringShape},
                                     {"Name", "name", &json::kStringShape},
                                     {"Preview", "preview", &json::kStringShape},
                                     {"TtfPath", "ttf_path", &json::kStringShape},
                                 });

// Holds the fonts by value, so unlike the voice list it needs no RecordRef step.
const json::Shape FontListDataList = json::ListOf(FontListData);

const json::Shape FontListResp =
    json::Record("FontListResp", {
                                     {"TraceId", "trace_id", &json::kStringShape},
                                     {"Code", "code", &json::kInt32Shape},
                                     {"Msg", "msg", &json::kStringShape},
                                     {"Data", "data", &FontListDataList},
                                 });

}  // namespace orvane::model
