// The record shape checker: integer widths, letter case of keys, null, and
// the error text that names the field.

#include "json/shape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "support/json_text.h"

namespace orvane::json {
namespace {

// The third entry points at the shape the field's value must fit. Errors name a field by the
// record's name and the key as spelled in the second entry, so a bad value here reads
// "Item.level", and "Level" appears in no expected message.
const Shape kItem = Record("Item", {{"Level", "level", &kInt32Shape}});
// Lets a record shape stand as the value of a single field. A misfit inside it is still reported
// as "Item.level", just as through the list below.
const Shape kItemRef = RecordRef(kItem);
const Shape kItems = ListOf(kItem);
// One field for each kind of shape under test. The fields hold pointers to other shapes, so those
// shapes must outlive this one, which the constants at namespace scope do. "Time" with the key
// "create_time" shows which of the two strings is matched and reported: the error says
// "Sample.create_time". The prefix is the innermost record, so a bad level inside "items" is
// "Item.level", not "Sample.items.level".
const Shape kSample = Record("Sample", {
                                           {"Name", "name", &kStringShape},
                                           {"Count", "count", &kInt32Shape},
                                           {"Time", "create_time", &kInt64Shape},
                                           {"Ratio", "ratio", &kDoubleShape},
                                           {"Open", "open", &kBoolShape},
                                           {"Tags", "tags", &kStringListShape},
                                           {"Extra", "extra", &kObjectShape},
                                           {"Raw", "raw", &kAnyShape},
                                           {"Item", "item", &kItemRef},
                                           {"Items", "items", &kItems},
                                       });

// Each text is parsed and then held against kSample. The type in a message is that of the
// innermost shape that failed: "tags":"a" fails as []string, while "tags":[1] fails on its element
// as string, though both name Sample.tags.
TEST(JsonShape, ChecksEveryKindOfField) {
  struct Case {
    std::string json;
    // Compared whole with the checker's answer, so a change in wording, field name or number
    // format fails the case.
    std::optional<std::string> error;  // nullopt: fits
  };
  // Integer fields are tried on both sides of their limits: 2147483647 fits int32 and 2147483648
  // does not. 1e2 is refused although it is a whole number, because an exponent makes it a double,
  // and the message prints it in the writer's form, 100. A literal outside the range of double
  // keeps its own spelling, as in 1E+400. Such a literal passes under "raw" or an unknown key, but
  // fails in "ratio" and also deep inside "extra", where the error names Sample.extra with type
  // float64.
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"({"name":null,"count":null,"item":null,"items":null})", std::nullopt},
      {R"({"unknown":{"deep":[1,2]},"raw":[true,"x"]})", std::nullopt},
      {R"({"count":2147483647,"create_time":9223372036854775807})", std::nullopt},
      {R"({"count":-2147483648,"create_time":-9223372036854775808})", std::nullopt},
      {R"({"COUNT":7,"Create_Time":1700000000000,"NAME":"x"})", std::nullopt},
      {R"({"ratio":1,"ratio2":"x","open":false,"tags":["a"],"extra":{"k":1}})", std::nullopt},
      {R"({"items":[{"level":1},{"LEVEL":2}],"item":{"level":3}})", std::nullopt},
      {R"({"count":2147483648})",
       "json: cannot unmarshal number 2147483648 into field Sample.count of type int32"},
      {R"({"count":-2147483649})",
       "json: cannot unmarshal number -2147483649 into field Sample.count of type int32"},
      {R"({"count":1.5})",
       "json: cannot unmarshal number 1.5 into field Sample.count of type int32"},
      {R"({"count":1e2})",
       "json: cannot unmarshal number 100 into field Sample.count of type int32"},
      {R"({"count":"7"})", "json: cannot unmarshal string into field Sample.count of type int32"},
      {R"({"create_time":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Sample.create_time of type "
       "int64"},
      {R"({"name":{"a":1}})",
       "json: cannot unmarshal object into field Sample.name of type string"},
      {R"({"name":7})", "json: cannot unmarshal number 7 into field Sample.name of type string"},
      {R"({"ratio":"1"})", "json: cannot unmarshal string into field Sample.ratio of type float64"},
      {R"({"open":1})", "json: cannot unmarshal number 1 into field Sample.open of type bool"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into field Sample.tags of type []string"},
      {R"({"tags":[1]})", "json: cannot unmarshal number 1 into field Sample.tags of type string"},
      {R"({"extra":[]})",
       "json: cannot unmarshal array into field Sample.extra of type map[string]any"},
      {R"({"item":{"level":"x"}})",
       "json: cannot unmarshal string into field Item.level of type int32"},
      {R"({"items":[{"level":1},{"level":2147483648}]})",
       "json: cannot unmarshal number 2147483648 into field Item.level of type int32"},
      {R"({"items":{"level":1}})",
       "json: cannot unmarshal object into field Sample.items of type []Item"},
      {R"("text")", "json: cannot unmarshal string into value of type Sample"},
      // Number literals kept as text are converted only where a field reads them.
      {R"({"count":-0,"create_time":-0,"ratio":-0,"item":{"level":-0}})", std::nullopt},
      {R"({"ratio":123456789012345678901234567890})", std::nullopt},
      {R"({"raw":1e400,"unknown":[-2e308],"UNKNOWN":{"a":1e999}})", std::nullopt},
      // Integer literals of any length are kept in decoded values, not in doubles.
      {"{\"extra\":{\"k\":[-" + std::string(400, '9') + "]}}", std::nullopt},
      {"{\"ratio\":" + std::string(400, '9') + "}", "json: cannot unmarshal number " +
                                                        std::string(400, '9') +
                                                        " into field Sample.ratio of type float64"},
      {R"({"ratio":1e400})",
       "json: cannot unmarshal number 1e400 into field Sample.ratio of type float64"},
      {R"({"count":-2e308})",
       "json: cannot unmarshal number -2e308 into field Sample.count of type int32"},
      {R"({"create_time":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field Sample.create_time of type "
       "int64"},
      {R"({"create_time":-9223372036854775809})",
       "json: cannot unmarshal number -9223372036854775809 into field Sample.create_time of type "
       "int64"},
      {R"({"extra":{"k":[1,{"x":1E+400}]}})",
       "json: cannot unmarshal number 1E+400 into field Sample.extra of type float64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Json value;
    // ParseInto returns an error or nothing, so false means the text was read. A failure here ends
    // the whole test rather than the one case, since a shape result for an unread value would mean
    // nothing.
    ASSERT_FALSE(orvane::testing::ParseInto(c.json, &value));
    // Both sides are optional strings: a case that fits needs nullopt on both, and an unexpected
    // error shows its full text.
    EXPECT_EQ(orvane::testing::Misfit(value, kSample), c.error);
  }
}

}  // namespace
}  // namespace orvane::json
