// The custom voice payloads.

#include "payload/voice.h"

#include "unit/payload/shape_table.h"

namespace orvane::payload {
namespace {

// Each row pairs a JSON text with the exact error expected, or nullptr where the text is accepted;
// "null" is accepted in place of a whole record. 12.5 is refused for having a fraction, and
// -2147483649 for lying one below the lowest int32, -2147483648.
TEST(VoicePayload, OneVoice) {
  ExpectVerdicts(
      CustomisedAudioManData,
      {
          {R"({"id":"v","name":"n","type":"t","progress":100,"audio_path":"p","err_msg":"",)"
           R"("status":-1})",
           nullptr},
          {"null", nullptr},
          {R"({"progress":12.5})",
           "json: cannot unmarshal number 12.5 into field CustomisedAudioManData.progress of type "
           "int32"},
          {R"({"status":-2147483649})",
           "json: cannot unmarshal number -2147483649 into field CustomisedAudioManData.status of "
           "type int32"},
          {R"({"audio_path":{}})",
           "json: cannot unmarshal object into field CustomisedAudioManData.audio_path of type "
           "string"},
          {R"("v")", "json: cannot unmarshal string into value of type CustomisedAudioManData"},
      });
}

// An error names the innermost record whose field was being read: a bad progress inside an item is
// reported against CustomisedAudioManData, while an item that is no object at all, 7, is reported
// against the list field with the item type as the wanted one. 4294967296 is 2^32, so total_count
// and total_page must be wider than 32 bits, while size, an int32, refuses the same number.
TEST(VoicePayload, VoiceList) {
  ExpectVerdicts(
      CustomisedAudioManListData,
      {
          {R"({"list":[{"progress":1},null],"page_info":{"page":1,"size":10,)"
           R"("total_count":4294967296,"total_page":4294967296}})",
           nullptr},
          {R"({"list":null,"page_info":null})", nullptr},
          {R"({"list":{}})",
           "json: cannot unmarshal object into field CustomisedAudioManListData.list of type "
           "[]CustomisedAudioManData"},
          {R"({"list":[{"progress":12.5}]})",
           "json: cannot unmarshal number 12.5 into field CustomisedAudioManData.progress of type "
           "int32"},
          {R"({"list":[7]})",
           "json: cannot unmarshal number 7 into field CustomisedAudioManListData.list of type "
           "CustomisedAudioManData"},
          {R"({"page_info":{"size":4294967296}})",
           "json: cannot unmarshal number 4294967296 into field PageInfo.size of type int32"},
          {R"({"page_info":"first"})",
           "json: cannot unmarshal string into field CustomisedAudioManListData.page_info of "
           "type PageInfo"},
      });
}

}  // namespace
}  // namespace orvane::payload
