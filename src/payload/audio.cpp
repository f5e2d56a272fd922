#include "payload/audio.h"

namespace orvane::payload {

const json::Shape CreateAudioTaskData =
    json::Record("CreateAudioTaskData", {
                                            {"TaskId", "task_id", &json::kStringShape},
                                        });

const json::Shape Keywords = json::Record("Keywords", {
                                                          {"Text", "text", &json::kStringShape},
                                                          {"Level", "level", &json::kInt32Shape},
                                                      });

namespace {
const json::Shape KeywordsList = json::ListOf(Keywords);
}  // namespace

const json::Shape SubtitlesRsp =
    json::Record("SubtitlesRsp", {
                                     {"Key", "key", &json::kStringShape},
                                     {"StartTime", "start_time", &json::kDoubleShape},
                                     {"EndTime", "end_time", &json::kDoubleShape},
                                     {"Subtitle", "subtitle", &json::kStringShape},
                                     {"Keywords", "keywords", &KeywordsList},
                                 });

const json::Shape AudioInfoRspItemV2 =
    json::Record("AudioInfoRspItemV2", {
                                           {"Url", "url", &json::kStringShape},
                                           {"Path", "path", &json::kStringShape},
                                           {"Duration", "duration", &json::kDoubleShape},
                                       });

namespace {
const json::Shape AudioInfoRspItemV2Ref = json::RecordRef(AudioInfoRspItemV2);
const json::Shape AudioInfoRspItemV2RefList = json::ListOf(AudioInfoRspItemV2Ref);
const json::Shape SubtitlesRspRef = json::RecordRef(SubtitlesRsp);
const json::Shape SubtitlesRspRefList = json::ListOf(SubtitlesRspRef);
}  // namespace

const json::Shape AudioTaskState =
    json::Record("GetAudioTaskStateResp", {
                                              {"ID", "id", &json::kStringShape},
                                              {"Type", "type", &json::kStringShape},
                                              {"Status", "status", &json::kInt32Shape},
                                              {"Text", "text", &json::kStringListShape},
                                              {"Full", "full", &AudioInfoRspItemV2Ref},
                                              {"Slice", "slice", &AudioInfoRspItemV2RefList},
                                              {"ErrMsg", "errMsg", &json::kStringShape},
                                              {"ErrReason", "errReason", &json::kStringShape},
                                              {"Subtitles", "subtitles", &SubtitlesRspRefList},
                                              {"FocusTitles", "focus_titles", &SubtitlesRspRefList},
                                          });

}  // namespace orvane::payload
