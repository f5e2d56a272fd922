#include "json/reader.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "json/number.h"
#include "json/utf8.h"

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The code unit of the four hex digits at |i|, or -1 when they are not four hex digits.
long HexUnit(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  long unit = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = text[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + d;
  }
  return unit;
}

// True when |token| follows the JSON number grammar:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool IsJsonNumber(std::string_view token) {
  size_t i = 0;
  const size_t n = token.size();
  if (i < n && token[i] == '-') ++i;
  if (i >= n || !IsDigit(token[i])) return false;
  if (token[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(token[i])) ++i;
  }
  if (i < n && token[i] == '.') {
    if (++i >= n || !IsDigit(token[i])) return false;
    while (i < n && IsDigit(token[i])) ++i;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (i >= n || !IsDigit(token[i])) return false;
    while (i < n && IsDigit(token[i])) ++i;
  }
  return i == n;
}

// True when the integer literal |token| is read exactly as a 64-bit integer:
// signed when negative, unsigned otherwise.
bool FitsSixtyFourBits(std::string_view token) {
  const bool negative = token.front() == '-';
  const std::string_view digits = negative ? token.substr(1) : token;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// True when the JSON number |token| (with a fraction or an exponent) may lie
// beyond the double range. A cheap bound first: a value below 10^308 cannot
// overflow; only a token that may reach it is converted.
bool MayBeBeyondDoubleRange(std::string_view token) {
  size_t i = token.front() == '-' ? 1 : 0;
  long magnitude = 0;  // the value is below 10^magnitude
  if (token[i] != '0') {
    for (; i < token.size() && IsDigit(token[i]); ++i) ++magnitude;
  }
  const size_t e = token.find_first_of("eE");
  if (e != std::string_view::npos) {
    size_t k = e + 1;
    const bool negative = token[k] == '-';
    if (token[k] == '+' || token[k] == '-') ++k;
    long exponent = 0;
    for (; k < token.size() && exponent < 100000; ++k) exponent = exponent * 10 + (token[k] - '0');
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 308 && BeyondDoubleRange(token);
}

// What one pass over the text finds before the parser sees it.
struct Scan {
  bool too_deep = false;     // arrays and objects nest deeper than kMaxDepth
  bool too_many = false;     // the text holds more than kMaxValues values
  bool nul = false;          // the text holds a NUL byte
  std::vector<size_t> lone;  // offsets of the hex digits of lone surrogate escapes
  std::vector<std::pair<size_t, size_t>> numbers;  // number literals to mask: offset, length
  // The number literals kept as text, each with its place among the number
  // tokens of the text (0 for the first). In valid JSON the parser reports
  // the numbers in the same order, one event per token.
  std::vector<std::pair<size_t, Json>> literals;
};

// One pass over |text|: nesting depth, the count of values and NUL bytes
// (each ends the pass),
// lone surrogate escapes inside strings, and number literals whose text a
// double or a 64-bit integer would not keep. On text that is not JSON the
// findings may be off, but such text fails to parse anyway.
Scan ScanText(std::string_view text) {
  Scan scan;
  size_t depth = 0, ordinal = 0, values = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\0') {
      scan.nul = true;
      return scan;
    }
    // Every value starts with one of these: a string (a key too), a number,
    // an array, an object or a literal (true, false, null).
    const bool starts_value =
        c == '"' || c == '-' || IsDigit(c) || c == '[' || c == '{' || (c >= 'a' && c <= 'z');
    if (starts_value && ++values > kMaxValues) {
      scan.too_many = true;
      return scan;
    }
    if (c >= 'a' && c <= 'z') {
      while (i < n && text[i] >= 'a' && text[i] <= 'z') ++i;  // one literal, one value
      continue;
    }
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\0') {
          scan.nul = true;
          return scan;
        }
        if (text[i] != '\\' || i + 1 >= n) continue;
        if (text[i + 1] != 'u') {
          if (text[i + 1] != '\0') ++i;  // the escaped character cannot end the string
          continue;
        }
        const long unit = HexUnit(text, i + 2);
        if (unit < 0xD800 || unit > 0xDFFF) {
          ++i;
          continue;
        }
        if (unit <= 0xDBFF && i + 8 <= n && text[i + 6] == '\\' && text[i + 7] == 'u') {
          const long low = HexUnit(text, i + 8);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 11;  // a valid pair
            continue;
          }
        }
        scan.lone.push_back(i + 2);
        i += 5;
      }
      ++i;  // past the closing quote
      continue;
    }
    if (c == '-' || IsDigit(c)) {
      const size_t start = i;
      while (i < n && (IsDigit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                       text[i] == '+' || text[i] == '-')) {
        ++i;
      }
      const std::string_view token = text.substr(start, i - start);
      const size_t place = ordinal++;
      if (!IsJsonNumber(token)) continue;
      if (IsIntegerLiteral(token)) {
        if (token == "-0") {
          scan.literals.emplace_back(place, NumberLiteral(token));  // the parser reads it as 0
        } else if (!FitsSixtyFourBits(token)) {
          scan.literals.emplace_back(place, NumberLiteral(token));
          scan.numbers.emplace_back(start, token.size());
        }
      } else if (MayBeBeyondDoubleRange(token)) {
        scan.literals.emplace_back(place, NumberLiteral(token));
        scan.numbers.emplace_back(start, token.size());
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        scan.too_deep = true;
        return scan;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    ++i;
  }
  return scan;
}

// |what| without the library's "[json.exception.parse_error.101] " tag, cut
// to fit "invalid JSON: " within kMaxErrorBytes: what the parser read last
// may be a whole long string of the text.
std::string Untagged(std::string_view what) {
  if (const auto close = what.find("] ");
      what.substr(0, 15) == "[json.exception" && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  constexpr std::string_view kCut = "...";
  constexpr size_t kRoom = kMaxErrorBytes - (sizeof "invalid JSON: " - 1);
  if (what.size() <= kRoom) return std::string(what);
  std::string cut(what.substr(0, utf8::BoundaryBefore(what, kRoom - kCut.size())));
  cut += kCut;
  return cut;
}

// Builds the value from the parser's events. Strings and keys are moved out
// of the parser's buffer rather than copied, so a long string is held once.
// The open arrays and objects are kept in a vector, not on the call stack.
class ValueBuilder {
 public:
  // |literals| are the scan's number literals, put in place of the parser's
  // numbers at their places; they are moved out.
  ValueBuilder(Json* root, std::vector<std::pair<size_t, Json>>* literals)
      : root_(root), literals_(literals) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool v) { return Put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return Number(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Number(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return Number(v); }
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
    error_ = Untagged(e.what());
    return false;
  }

  // The parser's description of the fault, without the library's
  // "[json.exception.parse_error.101] " tag.
  std::string Error() const { return error_.empty() ? "unexpected content" : error_; }

 private:
  // Places the next number: the scan's literal when one belongs here, else |v|.
  bool Number(Json v) {
    const size_t place = numbers_++;
    if (next_literal_ < literals_->size() && (*literals_)[next_literal_].first == place) {
      v = std::move((*literals_)[next_literal_++].second);
    }
    return Put(std::move(v)) != nullptr;
  }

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
  std::vector<std::pair<size_t, Json>>* literals_;
  size_t next_literal_ = 0;  // the first literal not yet placed
  size_t numbers_ = 0;       // numbers placed so far
  std::string error_;
};

Expected<Json> ParseValid(std::string_view text, std::vector<std::pair<size_t, Json>>* literals) {
  Json out;
  ValueBuilder builder(&out, literals);
  try {
    if (Json::sax_parse(text.data(), text.data() + text.size(), &builder)) return out;
  } catch (const Json::exception& e) {
    return Fail("invalid JSON: " + Untagged(e.what()));
  }
  return Fail("invalid JSON: " + builder.Error());
}

}  // namespace

Expected<Json> Parse(std::string_view text) {
  // Invalid UTF-8 is replaced first; every later change keeps the length, so
  // the parser's positions in its errors stay those of this text.
  std::string owned;
  bool copied = false;
  std::string_view view = text;
  if (!utf8::IsValid(text)) {
    owned = utf8::Sanitize(text);
    copied = true;
    view = owned;
  }
  Scan scan = ScanText(view);
  if (scan.too_deep) {
    return Fail("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  if (scan.too_many) {
    return Fail("invalid JSON: more than " + std::to_string(kMaxValues) + " values");
  }
  if (scan.nul) {
    // The parser would take a NUL byte for the end of the text.
    // The offset in |text| as given, before any replacement of invalid UTF-8.
    return Fail("invalid JSON: unexpected NUL byte at offset " + std::to_string(text.find('\0')));
  }
  if (!scan.lone.empty() || !scan.numbers.empty()) {
    if (!copied) owned.assign(text);
    // A lone surrogate escape reads as U+FFFD, as invalid UTF-8 does.
    for (const size_t at : scan.lone) owned.replace(at, 4, "FFFD");
    // A kept literal is masked by a number of its length that the parser
    // reads without overflow ("0.000"); the builder puts the literal back.
    for (const auto& [at, length] : scan.numbers) {
      owned.replace(at, length, "0." + std::string(length - 2, '0'));
    }
    view = owned;
  }
  return ParseValid(view, &scan.literals);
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
