/*
 * Compares a server answer with what its line should produce and extracts the id of a newly
 * created thing. Check parses the text into the caller's Json and returns the first mismatch as a
 * message, or an empty string. That parsed answer is the form CreatedId takes.
 */
#include "soak/answer_check.h"

#include "json/reader.h"
#include "json/writer.h"
#include "support/json_text.h"

namespace soak {

std::string CreatedId(const Json& answer, Kind kind) {
  const Json* content = nullptr;
  if (const auto r = answer.find("result"); r != answer.end() && r->is_object()) {
    if (const auto c = r->find("content"); c != r->end() && c->is_array() && !c->empty()) {
      content = &(*c)[0];
    }
  }
  if (content == nullptr || !content->contains("text") || !(*content)["text"].is_string()) {
    return "";
  }
  Json envelope;
  // The text is itself a JSON document inside a string, hence the second parse.
  if (orvane::testing::ParseInto((*content)["text"].get<std::string>(), &envelope)) return "";
  const Json& data = envelope.contains("data") ? envelope["data"] : Json();
  // An audio task's data is an object with task_id; for other kinds the data is the id string
  // itself.
  if (kind == kAudioTask) {
    return data.is_object() && data.contains("task_id") && data["task_id"].is_string()
               ? data["task_id"].get<std::string>()
               : "";
  }
  return data.is_string() ? data.get<std::string>() : "";
}

std::string Check(const std::string& text, const Expected& expected, Json* answer) {
  if (orvane::testing::ParseInto(text, answer) || !answer->is_object()) return "not a JSON object";
  // The placeholder keeps a missing id apart from a null one, which unparsable lines expect.
  const Json id = answer->contains("id") ? (*answer)["id"] : Json("<absent>");
  if (id != expected.id) {
    return "id " + orvane::json::Write(id) + ", expected " + orvane::json::Write(expected.id);
  }
  if (expected.error_code == 0) {
    if (!answer->contains("result")) return "no result";
    return "";
  }
  const auto error = answer->find("error");
  if (error == answer->end() || !error->is_object() || !error->contains("code")) return "no error";
  if ((*error)["code"] != expected.error_code) {
    return "error code " + orvane::json::Write((*error)["code"]) + ", expected " +
           std::to_string(expected.error_code);
  }
  return "";
}

}  // namespace soak
