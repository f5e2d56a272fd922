// The audio task payloads.

#include "payload/audio.h"

#include "unit/payload/shape_table.h"

namespace orvane::payload {
namespace {

// The id must be a JSON string: 123 is not converted. Unknown keys are skipped whatever they hold.
// The "TASK_ID" row would pass both if the key were matched and if it were skipped; the ERRMSG row
// of the next test settles that keys match without regard to case.
TEST(AudioPayload, NewTask) {
  ExpectVerdicts(CreateAudioTaskData,
                 {
                     {R"({"task_id":"t1","unknown":[1,2]})", nullptr},
                     {"null", nullptr},
                     {R"({"TASK_ID":"t1"})", nullptr},
                     {R"({"task_id":123})",
                      "json: cannot unmarshal number 123 into field CreateAudioTaskData.task_id of "
                      "type string"},
                     {R"("t1")",
                      "json: cannot unmarshal string into value of type "
                      "CreateAudioTaskData"},
                 });
}

// The error names the innermost record that owns the field, so a bad duration inside "full" is
// reported as AudioInfoRspItemV2.duration. A bad array element is reported on the array's field
// with the element type: "text":["x",1] gives type string, while "text":"x" gives []string. ERRMSG
// comes back as errMsg, the declared spelling. The entries of "slice" have the same record type as
// "full", and "focus_titles" the same as "subtitles". Whole numbers and exponents such as 1e3 fit
// the float64 fields, but not so a quoted "0".
TEST(AudioPayload, TaskState) {
  ExpectVerdicts(
      AudioTaskState,
      {
          {R"({"id":"a","type":"t","status":2147483647,"text":["x"],"full":{"url":"u",)"
           R"("path":"p","duration":1.5},"slice":[null,{"duration":2}],"errMsg":"",)"
           R"("errReason":"","subtitles":[{"key":"k","start_time":0.5,"end_time":1e3,)"
           R"("subtitle":"s","keywords":[{"text":"k","level":2}]}],"focus_titles":[null]})",
           nullptr},
          {"null", nullptr},
          {R"({"full":null,"slice":null,"subtitles":null,"text":null})", nullptr},
          {R"({"status":2147483648})",
           "json: cannot unmarshal number 2147483648 into field GetAudioTaskStateResp.status of "
           "type int32"},
          {R"({"status":"1"})",
           "json: cannot unmarshal string into field GetAudioTaskStateResp.status of type int32"},
          {R"({"text":"x"})",
           "json: cannot unmarshal string into field GetAudioTaskStateResp.text of type "
           "[]string"},
          {R"({"text":["x",1]})",
           "json: cannot unmarshal number 1 into field GetAudioTaskStateResp.text of type string"},
          {R"({"ERRMSG":5})",
           "json: cannot unmarshal number 5 into field GetAudioTaskStateResp.errMsg of type "
           "string"},
          {R"({"full":[]})",
           "json: cannot unmarshal array into field GetAudioTaskStateResp.full of type "
           "AudioInfoRspItemV2"},
          {R"({"full":{"duration":"long"}})",
           "json: cannot unmarshal string into field AudioInfoRspItemV2.duration of type "
           "float64"},
          {R"({"slice":{}})",
           "json: cannot unmarshal object into field GetAudioTaskStateResp.slice of type "
           "[]AudioInfoRspItemV2"},
          {R"({"slice":[{"url":1}]})",
           "json: cannot unmarshal number 1 into field AudioInfoRspItemV2.url of type string"},
          {R"({"subtitles":[{"keywords":[{"level":2147483648}]}]})",
           "json: cannot unmarshal number 2147483648 into field Keywords.level of type int32"},
          {R"({"subtitles":[{"keywords":{}}]})",
           "json: cannot unmarshal object into field SubtitlesRsp.keywords of type []Keywords"},
          {R"({"focus_titles":[{"start_time":"0"}]})",
           "json: cannot unmarshal string into field SubtitlesRsp.start_time of type float64"},
          {R"({"focus_titles":["t"]})",
           "json: cannot unmarshal string into field GetAudioTaskStateResp.focus_titles of type "
           "SubtitlesRsp"},
      });
}

}  // namespace
}  // namespace orvane::payload
