#pragma once
// The records of the audio synthesis tasks.

#include "json/shape.h"

namespace orvane::payload {

// The new task: "task_id".
extern const json::Shape CreateAudioTaskData;
// One keyword of a subtitle entry: "text", "level" (32-bit).
extern const json::Shape Keywords;
// One subtitle entry: "key", "start_time", "end_time" (doubles), "subtitle",
// "keywords" (Keywords by value).
extern const json::Shape SubtitlesRsp;
// One audio file: "url", "path", "duration" (double).
extern const json::Shape AudioInfoRspItemV2;
// The task's state, the payload of the state query: "id", "type", "status"
// (32-bit), "text" (strings), "full" and "slice" (audio files by reference),
// "errMsg", "errReason", "subtitles" and "focus_titles" (subtitle entries by
// reference). Its record name is "GetAudioTaskStateResp".
extern const json::Shape AudioTaskState;

}  // namespace orvane::payload
