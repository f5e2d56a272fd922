/*
 * Describes the custom voice replies as constant shapes, built from the inside out during static
 * initialisation: one voice, its by-reference form and a list of those, the page around the list,
 * then the four whole replies. Each field pairs a name in code, which Member looks up, with a JSON
 * key and a pointer to the field's shape. Within the file, definitions are initialised in the
 * order written, so a shape must stand above whatever reads its contents.
 */
#include "model/customised_audio_man.h"

#include "model/common.h"

namespace orvane::model {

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
// RecordRef reads the record's name, so this must stay below CustomisedAudioManData; moved above
// it, it would read a shape not yet built.
const json::Shape CustomisedAudioManDataRef = json::RecordRef(CustomisedAudioManData);
const json::Shape CustomisedAudioManDataRefList = json::ListOf(CustomisedAudioManDataRef);
}  // namespace

// PageInfoRef is built in another file, whose initialisation order against this one is not fixed,
// so only its address is taken here.
const json::Shape CustomisedAudioManListData =
    json::Record("CustomisedAudioManListData", {
                                                   {"List", "list", &CustomisedAudioManDataRefList},
                                                   {"PageInfo", "page_info", &PageInfoRef},
                                               });

const json::Shape CreateCustomisedAudioManResp =
    json::Record("CreateCustomisedAudioManResp", {
                                                     {"TraceId", "trace_id", &json::kStringShape},
                                                     {"Code", "code", &json::kInt32Shape},
                                                     {"Msg", "msg", &json::kStringShape},
                                                     {"Data", "data", &json::kStringShape},
                                                 });

// Member with "Data" would find no field here and abort the program; the payload has to be asked
// for as "Msg".
const json::Shape DeleteCustomisedAudioManResp =
    json::Record("DeleteCustomisedAudioManResp", {
                                                     {"TraceId", "trace_id", &json::kStringShape},
                                                     {"Code", "code", &json::kInt32Shape},
                                                     {"Msg", "msg", &json::kStringShape},
                                                 });

const json::Shape GetCustomisedAudioManResp =
    json::Record("GetCustomisedAudioManResp", {
                                                  {"TraceId", "trace_id", &json::kStringShape},
                                                  {"Code", "code", &json::kInt32Shape},
                                                  {"Msg", "msg", &json::kStringShape},
                                                  {"Data", "data", &CustomisedAudioManData},
                                              });

// Member with "Data" yields the page record, and a second Member call on that with "List" yields
// the list of voices.
const json::Shape ListCustomisedAudioManResp =
    json::Record("ListCustomisedAudioManResp", {
                                                   {"TraceId", "trace_id", &json::kStringShape},
                                                   {"Code", "code", &json::kInt32Shape},
                                                   {"Msg", "msg", &json::kStringShape},
                                                   {"Data", "data", &CustomisedAudioManListData},
                                               });

}  // namespace orvane::model
