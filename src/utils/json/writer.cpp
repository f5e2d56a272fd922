/*
 * Turns a Json tree into compact text by appending to a string the caller owns, so what it already
 * holds stays in front. Write walks the tree in a loop, passing leaves to WriteScalar and object
 * keys to WriteString. WriteScalar in turn uses WriteString for text and WriteDouble for
 * floating-point numbers, while integers are printed digit by digit and never pass through a
 * double.
 */
#include "utils/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "utils/json/utf8.h"

namespace orvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void WriteCharsFormat(double v, std::chars_format fmt, std::string* out) {
  // Plain notation is the long case: the largest double has 309 digits and the smallest about 325
  // characters, so 400 bytes hold either with a sign.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  out->append(buf, r.ptr);
}

}  // namespace

void WriteString(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t start = 0;
  // Bytes needing no escape are copied in runs: start marks the first byte not yet written, so
  // each escape must flush first and then move start past itself.
  auto flush = [&](size_t i) { out->append(s.substr(start, i - start)); };
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\b':
          *out += "\\b";
          break;
        case '\f':
          *out += "\\f";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        default:
          *out += "\\u00";
          out->push_back(kHex[b >> 4]);
          out->push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const size_t n = utf8::SequenceLength(s, i);
    if (n == 0) {
      flush(i);
      *out += "\\ufffd";
      // Only one byte is skipped, since the next one may begin a valid character.
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      *out += (s[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
      start = i += 3;
      continue;
    }
    i += n;
  }
  flush(s.size());
  out->push_back('"');
}

void WriteDouble(double v, std::string* out) {
  const double a = std::fabs(v);
  // Zero is kept out of the exponent form, which would print it as 0e+00.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    const size_t from = out->size();
    WriteCharsFormat(v, std::chars_format::scientific, out);
    // Two-digit negative exponents lose their leading zero: 1e-07 -> 1e-7.
    const size_t n = out->size() - from;
    std::string& o = *out;
    // In 1e-07 the 'e' is fourth from the end and the 0 is dropped; in 1e-100 that place holds
    // '-', so nothing is cut.
    if (n >= 4 && o[o.size() - 4] == 'e' && o[o.size() - 3] == '-' && o[o.size() - 2] == '0') {
      o.erase(o.size() - 2, 1);
    }
    return;
  }
  WriteCharsFormat(v, std::chars_format::fixed, out);
}

void WriteDoublePlain(double v, std::string* out) {
  WriteCharsFormat(v, std::chars_format::fixed, out);
}

namespace {

// Writes a scalar value (anything but an array or an object).
void WriteScalar(const Json& value, std::string* out) {
  switch (value.type()) {
    case Json::value_t::boolean:
      *out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, value.get<int64_t>());
      out->append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, value.get<uint64_t>());
      out->append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_float:
      WriteDouble(value.get<double>(), out);
      return;
    case Json::value_t::string:
      WriteString(value.get_ref<const std::string&>(), out);
      return;
    default:  // null, discarded, binary
      *out += "null";
      return;
  }
}

// An array or object being written: the next member to write and the end.
struct Open {
  Json::const_iterator next;
  Json::const_iterator end;
  bool object;
  bool first;
};

}  // namespace

void Write(const Json& value, std::string* out) {
  // The open arrays and objects are kept on the heap, not on the call stack,
  // so any depth of nesting is written in constant stack space.
  std::vector<Open> open;
  const Json* item = &value;
  for (;;) {
    // A null item means there is no new value to write, so the innermost open container continues.
    if (item != nullptr) {
      if (item->is_array() || item->is_object()) {
        // Object keys come out in byte order.
        out->push_back(item->is_object() ? '{' : '[');
        open.push_back(Open{item->cbegin(), item->cend(), item->is_object(), true});
      } else {
        WriteScalar(*item, out);
      }
      item = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    if (top.next == top.end) {
      out->push_back(top.object ? '}' : ']');
      open.pop_back();
      continue;
    }
    if (!top.first) out->push_back(',');
    top.first = false;
    if (top.object) {
      WriteString(top.next.key(), out);
      out->push_back(':');
    }
    // The iterator moves on before the child is written, so the parent resumes at the next
    // sibling. The next turn may grow the vector, which would leave top dangling, so top is
    // fetched anew each time.
    item = &*top.next;
    ++top.next;
  }
}

std::string Write(const Json& value) {
  std::string out;
  Write(value, &out);
  return out;
}

}  // namespace orvane::json
