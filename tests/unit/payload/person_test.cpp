// The public and customised digital person payloads.

#include "payload/person.h"

#include "unit/payload/shape_table.h"

namespace orvane::payload {
namespace {

// Each level has a record name of its own in the errors: the list, its items, their figures and
// the paging. A bad height inside a figure is thus reported on CommonDigitalPersonFigure and not
// on the item around it. Null passes for both the list and the paging record.
TEST(PersonPayload, PublicList) {
  ExpectVerdicts(
      ListCommonDigitalPersonData,
      {
          {R"({"list":[{"id":"p","name":"n","figures":[{"pic_path":"x","width":1080,)"
           R"("height":1920}],"gender":"f","width":1,"height":2}],)"
           R"("page_info":{"page":1,"size":10,"total_count":2147483647,"total_page":1}})",
           nullptr},
          {R"({"list":null,"page_info":null})", nullptr},
          // This list's paging has all four counters 32-bit.
          {R"({"page_info":{"total_count":4294967296}})",
           "json: cannot unmarshal number 4294967296 into field "
           "CommonDigitalPersonPageInfo.total_count of type int32"},
          {R"({"list":[{"figures":{}}]})",
           "json: cannot unmarshal object into field CommonDigitalPersonItem.figures of type "
           "[]CommonDigitalPersonFigure"},
          {R"({"list":[{"figures":[{"height":"tall"}]}]})",
           "json: cannot unmarshal string into field CommonDigitalPersonFigure.height of type "
           "int32"},
          {R"({"list":[{"width":"wide"}]})",
           "json: cannot unmarshal string into field CommonDigitalPersonItem.width of type int32"},
          {R"({"list":"all"})",
           "json: cannot unmarshal string into field ListCommonDigitalPersonData.list of type "
           "[]CommonDigitalPersonItem"},
      });
}

// 1700000000 is below the int32 limit of 2147483647 and fits. The flag is_open is a number: true
// is not taken as 1.
TEST(PersonPayload, CustomisedPerson) {
  ExpectVerdicts(
      CustomisedPersonItemData,
      {
          {R"({"id":"p","name":"n","create_time":1700000000,"is_open":1,"progress":100,)"
           R"("status":2,"width":1,"height":2,"pic_url":"u"})",
           nullptr},
          {"null", nullptr},
          // "create_time" is 32-bit here: milliseconds do not fit.
          {R"({"create_time":1700000000000})",
           "json: cannot unmarshal number 1700000000000 into field "
           "CustomisedPersonItemData.create_time of type int32"},
          {R"({"is_open":true})",
           "json: cannot unmarshal bool into field CustomisedPersonItemData.is_open of type "
           "int32"},
          {R"("p")", "json: cannot unmarshal string into value of type CustomisedPersonItemData"},
      });
}

// List entries are checked as DpOpenCustomisedPersonItemRspData, a record apart from that of the
// single person, though create_time is 32-bit in both. The paging is the shared PageInfo, so a
// total_page of 4294967296 fits here, unlike the total_count of the public list. A null entry
// passes; an array as an entry is reported on the list field.
TEST(PersonPayload, CustomisedList) {
  ExpectVerdicts(
      ListCustomisedPersonData,
      {
          {R"({"list":[null,{"id":"p"}],"page_info":{"total_page":4294967296}})", nullptr},
          {R"({"list":[{"create_time":1700000000000}]})",
           "json: cannot unmarshal number 1700000000000 into field "
           "DpOpenCustomisedPersonItemRspData.create_time of type int32"},
          {R"({"list":[[]]})",
           "json: cannot unmarshal array into field ListCustomisedPersonData.list of type "
           "DpOpenCustomisedPersonItemRspData"},
          {R"({"page_info":{"page":"1"}})",
           "json: cannot unmarshal string into field PageInfo.page of type int32"},
      });
}

}  // namespace
}  // namespace orvane::payload
