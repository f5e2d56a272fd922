#include "utils/json/reader.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "utils/json/utf8.h"

namespace orvane::json {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// True when arrays and objects in |text| nest deeper than kMaxDepth. One pass
// that counts brackets outside strings. On text that is not JSON the count
// may be off, but such text fails to parse anyway.
bool NestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

// Builds the value from the parser's events. Strings and keys are moved out
// of the parser's buffer rather than copied, so a long string is held once.
// The open arrays and objects are kept in a vector, not on the call stack.
class ValueBuilder {
 public:
  explicit ValueBuilder(Json* root) : root_(root) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool v) { return Put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return Put(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(v) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) {
    return Put(v) != nullptr;
  }
  bool string(Json::string_t& v) { return Put(std::move(v)) != nullptr; }
  bool binary(Json::binary_t& /*v*/) { return false; }  // JSON text has none
  bool start_object(std::size_t /*elements*/) {
    open_.push_back(Put(Json::object()));
    return true;
  }
  bool key(Json::string_t& k) {
    slot_ = &(*open_.back())[std::move(k)];  // a repeated key: the last value wins
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*elements*/) {
    open_.push_back(Put(Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  // The parser's description of the fault, without the library's
  // "[json.exception.parse_error.101] " tag.
  std::string Error() const {
    std::string what = error_.empty() ? "unexpected content" : error_;
    if (const auto close = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return what;
  }

 private:
  // Places |v| where the text puts it; returns where it now lives.
  Json* Put(Json v) {
    if (open_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Json* top = open_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Json* root_;
  std::vector<Json*> open_;  // the arrays and objects not yet closed
  Json* slot_ = nullptr;     // the member of the innermost object named last
  std::string error_;
};

Error ParseValid(std::string_view text, Json* out) {
  ValueBuilder builder(out);
  try {
    if (Json::sax_parse(text.data(), text.data() + text.size(), &builder)) return std::nullopt;
  } catch (const Json::exception& e) {
    return "invalid JSON: " + std::string(e.what());
  }
  return "invalid JSON: " + builder.Error();
}

}  // namespace

Error Parse(std::string_view text, Json* out) {
  if (NestsTooDeep(text)) {
    return "invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
  }
  if (utf8::IsValid(text)) return ParseValid(text, out);
  const std::string clean = utf8::Sanitize(text);
  return ParseValid(clean, out);
}

const Json* FindMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

Json* FindMember(Json& object, std::string_view key) {
  return const_cast<Json*>(FindMember(std::as_const(object), key));
}

}  // namespace orvane::json
