// The account and font payloads.

#include "payload/account.h"

#include "unit/payload/shape_table.h"

namespace orvane::payload {
namespace {

// Both ends of int32 fit, 2147483647 and -2147483648, and one step beyond either is refused. Null
// fits the record and its fields. A misplaced number is quoted in the error, while a string or an
// array is named by kind only. When the whole value has the wrong kind there is no field to name,
// so the text says "into value of type".
TEST(AccountPayload, UserInfo) {
  ExpectVerdicts(
      GetUserInfoData,
      {
          {R"({"name":"n","id":"i","custom_person_nums":3,"custom_person_limit":2147483647,)"
           R"("video_create_seconds":0,"video_create_limit":-2147483648})",
           nullptr},
          {"null", nullptr},
          {R"({"name":null,"id":null,"custom_person_nums":null})", nullptr},
          {R"({"CUSTOM_PERSON_NUMS":1,"Name":"n","unknown":[{}]})", nullptr},
          {R"({"custom_person_limit":2147483648})",
           "json: cannot unmarshal number 2147483648 into field "
           "GetUserInfoData.custom_person_limit of type int32"},
          {R"({"video_create_seconds":-2147483649})",
           "json: cannot unmarshal number -2147483649 into field "
           "GetUserInfoData.video_create_seconds of type int32"},
          {R"({"video_create_limit":"5"})",
           "json: cannot unmarshal string into field GetUserInfoData.video_create_limit of type "
           "int32"},
          {R"({"custom_person_nums":1.5})",
           "json: cannot unmarshal number 1.5 into field GetUserInfoData.custom_person_nums of "
           "type int32"},
          {R"({"id":7})",
           "json: cannot unmarshal number 7 into field GetUserInfoData.id of type string"},
          {R"({"name":["n"]})",
           "json: cannot unmarshal array into field GetUserInfoData.name of type string"},
          {"[]", "json: cannot unmarshal array into value of type GetUserInfoData"},
      });
}

// The root is an array, so an object in its place is reported against []FontListData, but a string
// as an element against FontListData. Null passes as the list and as an element, and missing keys
// are no error. The row with the bad preview shows that checking goes on past a good first
// element.
TEST(AccountPayload, FontList) {
  ExpectVerdicts(
      FontListDataList,
      {
          {R"([{"id":"f","name":"n","preview":"p","ttf_path":"t"},{"ID":"g"}])", nullptr},
          {"[]", nullptr},
          {"null", nullptr},
          {"[null]", nullptr},
          {R"({"id":"f"})", "json: cannot unmarshal object into value of type []FontListData"},
          {R"([{"ttf_path":1}])",
           "json: cannot unmarshal number 1 into field FontListData.ttf_path of type string"},
          {R"([{"id":"f"},{"preview":false}])",
           "json: cannot unmarshal bool into field FontListData.preview of type string"},
          {R"(["f"])", "json: cannot unmarshal string into value of type FontListData"},
      });
}

}  // namespace
}  // namespace orvane::payload
