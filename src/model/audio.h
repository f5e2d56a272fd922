#pragma once
// The records of the audio synthesis tasks.

#include "utils/json/shape.h"

namespace orvane::model {

// The new task: "task_id".
extern const json::Shape CreateAudioTaskData;
// The whole creation reply; its "data" is a CreateAudioTaskData.
extern const json::Shape CreateAudioTaskResp;

// One keyword of a subtitle entry: "text", "level" (32-bit).
extern const json::Shape Keywords;
// One subtitle entry: "key", "start_time", "end_time" (doubles), "subtitle",
// "keywords" (Keywords by value).
extern const json::Shape SubtitlesRsp;
// One audio file: "url", "path", "duration" (double).
extern const json::Shape AudioInfoRspItemV2;
// The task's state, in spite of its name the payload itself: "id", "type",
// "status" (32-bit), "text" (strings), "full" and "slice" (audio files by
// reference), "errMsg", "errReason", "subtitles" and "focus_titles"
// (subtitle entries by reference).
extern const json::Shape GetAudioTaskStateResp;

}  // namespace orvane::model
