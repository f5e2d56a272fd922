#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "json/number.h"
#include "json/utf8.h"

namespace orvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The shortest decimal digits that read back as |v| (finite, not zero) and
// the decimal exponent of the first: |v| = d.ddd x 10^|exponent|.
void ShortestDigits(double v, std::string* digits, int* exponent) {
  char buf[64];
  // Without a precision, to_chars gives the shortest round-trip digits.
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  digits->clear();
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits->push_back(c);
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  *exponent);
}

// Lays out |digits| x 10^(|exponent| - digits + 1) in plain notation.
void AppendPlain(const std::string& digits, int exponent, std::string* out) {
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    *out += "0.";
    out->append(static_cast<size_t>(-exponent - 1), '0');
    *out += digits;
  } else if (exponent >= count - 1) {
    *out += digits;
    out->append(static_cast<size_t>(exponent - (count - 1)), '0');
  } else {
    out->append(digits, 0, static_cast<size_t>(exponent + 1));
    out->push_back('.');
    out->append(digits, static_cast<size_t>(exponent + 1), std::string::npos);
  }
}

// Writes |v| with the shortest digits, plain or (when |plain_only| is false
// and |v| lies outside [1e-6, 1e21)) in exponent notation: 1e+21, 1.5e-7.
void AppendDouble(double v, bool plain_only, std::string* out) {
  if (std::signbit(v)) out->push_back('-');
  if (v == 0) {
    out->push_back('0');
    return;
  }
  std::string digits;
  int exponent = 0;
  ShortestDigits(v, &digits, &exponent);
  if (plain_only || (exponent >= -6 && exponent < 21)) {
    AppendPlain(digits, exponent, out);
    return;
  }
  out->push_back(digits[0]);
  if (digits.size() > 1) {
    out->push_back('.');
    out->append(digits, 1, std::string::npos);
  }
  out->push_back('e');
  out->push_back(exponent < 0 ? '-' : '+');
  *out += std::to_string(exponent < 0 ? -exponent : exponent);
}

}  // namespace

namespace {

// The escape of each ASCII byte, or "" for a byte written as it is.
struct AsciiEscapes {
  char text[128][7] = {};
  unsigned char size[128] = {};
  constexpr AsciiEscapes() {
    for (int b = 0; b < 0x20; ++b) {
      const char hex[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF], '\0'};
      for (int k = 0; k < 7; ++k) text[b][k] = hex[k];
    }
    const char* shorts[][2] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\b", "\\b"}, {"\f", "\\f"},
                               {"\n", "\\n"},  {"\r", "\\r"},  {"\t", "\\t"}};
    for (const auto& [from, to] : shorts) {
      char* slot = text[static_cast<unsigned char>(from[0])];
      for (int k = 0; k < 7; ++k) slot[k] = k < 2 ? to[k] : '\0';
    }
    const char* html[][2] = {{"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}};
    for (const auto& [from, to] : html) {
      char* slot = text[static_cast<unsigned char>(from[0])];
      for (int k = 0; k < 7; ++k) slot[k] = to[k];
    }
    for (int b = 0; b < 128; ++b) {
      while (text[b][size[b]] != '\0') ++size[b];
    }
  }
};
constexpr AsciiEscapes kEscapes;

// One unit of a string as the writer sees it: |length| bytes of the text,
// written as |escape|, or as they are when |escape| is empty.
struct Unit {
  size_t length;
  std::string_view escape;
};

Unit NextUnit(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, std::string_view(kEscapes.text[b], kEscapes.size[b])};
  const size_t n = utf8::SequenceLength(s, i);
  if (n == 0) return {1, "\\ufffd"};
  // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
  if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
    return {3, s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029"};
  }
  return {n, {}};
}

}  // namespace

void WriteString(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const Unit unit = NextUnit(s, i);
    if (!unit.escape.empty()) {
      out->append(s.substr(start, i - start));
      out->append(unit.escape);
      start = i + unit.length;
    }
    i += unit.length;
  }
  out->append(s.substr(start));
  out->push_back('"');
}

size_t WrittenStringSize(std::string_view s) {
  size_t size = 2;  // the quotes
  for (size_t i = 0; i < s.size();) {
    const Unit unit = NextUnit(s, i);
    size += unit.escape.empty() ? unit.length : unit.escape.size();
    i += unit.length;
  }
  return size;
}

size_t WrittenPrefix(std::string_view s, size_t budget) {
  size_t written = 0, i = 0;
  while (i < s.size()) {
    const Unit unit = NextUnit(s, i);
    written += unit.escape.empty() ? unit.length : unit.escape.size();
    if (written > budget) break;
    i += unit.length;
  }
  return i;
}

void WriteDouble(double v, std::string* out) { AppendDouble(v, false, out); }

void WriteDoublePlain(double v, std::string* out) { AppendDouble(v, true, out); }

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
    case Json::value_t::binary:
      if (const auto literal = LiteralText(value)) {
        *out += *literal;  // a number literal, as it came
      } else {
        *out += "null";  // JSON text has no other binary values
      }
      return;
    default:  // null, discarded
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

void Write(const Json& value, std::string* out) { WriteBounded(value, std::string::npos, out); }

bool WriteBounded(const Json& value, size_t limit, std::string* out) {
  // The open arrays and objects are kept on the heap, not on the call stack,
  // so any depth of nesting is written in constant stack space.
  std::vector<Open> open;
  const Json* item = &value;
  // Whether |text| still fits, written as a string. A string is written at
  // most six times as long: only one that might not fit is measured.
  auto fits = [&](const std::string& text) {
    if (limit == std::string::npos || out->size() + 6 * text.size() + 2 <= limit) return true;
    return out->size() + WrittenStringSize(text) <= limit;
  };
  // Whether the scalar |v| still fits: a string or a number literal may be
  // long, any other scalar's text is short.
  auto scalar_fits = [&](const Json& v) {
    if (limit == std::string::npos) return true;
    if (v.is_string()) return fits(v.get_ref<const std::string&>());
    const auto literal = LiteralText(v);
    return !literal || out->size() + literal->size() <= limit;
  };
  for (;;) {
    if (item != nullptr) {
      if (item->is_array() || item->is_object()) {
        // Object keys come out in byte order.
        out->push_back(item->is_object() ? '{' : '[');
        open.push_back(Open{item->cbegin(), item->cend(), item->is_object(), true});
      } else {
        if (!scalar_fits(*item)) return false;
        WriteScalar(*item, out);
      }
      item = nullptr;
    }
    if (out->size() > limit) return false;
    if (open.empty()) return true;
    Open& top = open.back();
    if (top.next == top.end) {
      out->push_back(top.object ? '}' : ']');
      open.pop_back();
      continue;
    }
    if (!top.first) out->push_back(',');
    top.first = false;
    if (top.object) {
      if (!fits(top.next.key())) return false;
      WriteString(top.next.key(), out);
      out->push_back(':');
    }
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
