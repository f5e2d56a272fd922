/*
 * Describes a custom voice and a page of such voices as JSON shapes. The page reaches the voice
 * through two steps, a reference to the record and a list of those references, and takes the page
 * information by the address of a shape defined elsewhere.
 */
#include "payload/voice.h"

#include "payload/page_info.h"

namespace orvane::payload {

const json::Shape CustomisedAudioManData =
    json::Record("CustomisedAudioManData", {
                                               {"ID", "id", &json::kStringShape},
                                               {"Name", "name", &json::kStringShape},
                                               {"Type", "type", &json::kStringShape},
                                               {"Progress", "progress", &json::kInt32Shape},
                                               {"AudioPath", "audio_path", &json::kStringShape},
                                               {"ErrMsg", "err_msg", &json::kStringShape},
                                               {"Status", "status", &json::kInt32Shape},
                                           });

namespace {
// Built from the record above and used by the list below: initialisation follows definition order,
// so these must not be rearranged.
const json::Shape CustomisedAudioManDataRef = json::RecordRef(CustomisedAudioManData);
const json::Shape CustomisedAudioManDataRefList = json::ListOf(CustomisedAudioManDataRef);
}  // namespace

const json::Shape CustomisedAudioManListData =
    json::Record("CustomisedAudioManListData", {
                                                   {"List", "list", &CustomisedAudioManDataRefList},
                                                   {"PageInfo", "page_info", &PageInfoRef},
                                               });

}  // namespace orvane::payload
