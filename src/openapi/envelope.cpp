#include "openapi/envelope.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "json/number.h"
#include "json/reader.h"

namespace orvane::openapi {
namespace {

const json::Shape kBaseRespShape =
    json::Record("BaseResp", {
                                 {"Code", "code", &json::kInt32Shape},
                                 {"Message", "msg", &json::kStringShape},
                                 {"Data", "data", &json::kAnyShape},
                             });

}  // namespace

Expected<void> BaseResp::ParseData(const json::Shape* target, json::NumberText numbers) const {
  if (target == nullptr || !Data) return {};
  return json::Check(*Data, *target, numbers);
}

Expected<BaseResp> ParseEnvelope(std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed) return Fail(parsed.error());
  Json& doc = *parsed;
  if (auto fits = json::Check(doc, kBaseRespShape); !fits) return Fail(fits.error());
  BaseResp envelope;
  BaseResp* out = &envelope;
  if (doc.is_null()) return envelope;
  if (const Json* code = json::FindMember(doc, "code"); code != nullptr && !code->is_null()) {
    // The shape check let only 32-bit integers through; "-0" is a number literal.
    int64_t n = 0;
    if (const auto literal = json::LiteralText(*code)) {
      json::ReadIntegerLiteral(*literal, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max(), &n);
    } else {
      n = code->get<int64_t>();
    }
    out->Code = static_cast<int32_t>(n);
  }
  // |doc| is ours, so the message and the payload are moved out rather than
  // copied.
  if (Json* msg = json::FindMember(doc, "msg"); msg != nullptr && msg->is_string()) {
    out->Message = std::move(msg->get_ref<std::string&>());
  }
  // "data" is kept even when null; only a missing key leaves it absent.
  if (Json* data = json::FindMember(doc, "data"); data != nullptr) {
    out->Data = std::move(*data);
  }
  return envelope;
}

}  // namespace orvane::openapi
