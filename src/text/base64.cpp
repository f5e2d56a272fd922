#include "text/base64.h"

#include <array>

namespace orvane::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> MakeTable(const char* alphabet) {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr std::array<int, 256> kTable = MakeTable(kAlphabet);
constexpr std::array<int, 256> kUrlTable = MakeTable(kUrlAlphabet);

tl::unexpected<Error> Illegal(size_t at) {
  return Fail("illegal base64 data at input byte " + std::to_string(at));
}

tl::unexpected<Error> IllegalUrl(size_t at) {
  return Fail("illegal base64url data at input byte " + std::to_string(at));
}

}  // namespace

Expected<std::string> Decode(std::string_view text) {
  std::string decoded;
  std::string* out = &decoded;
  out->reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    int v[4];
    size_t have = 0;
    // |have| counts the symbols of this group, and |i| moves with it, so i - have is the group's
    // first byte. For "abcde" the second group ends at i = 5 with have = 1, and byte 4 is
    // reported.
    for (; have < 4; ++have, ++i) {
      if (i >= text.size()) {
        // A quantum cut short by the end: the fault is reported at its first byte.
        return Illegal(have == 0 ? i : i - have);
      }
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '=') break;
      v[have] = kTable[c];
      if (v[have] < 0) return Illegal(i);
    }
    if (have < 4) {
      // Padding: only "xx==" or "xxx=" and nothing after it.
      if (have < 2) return Illegal(i);
      const size_t pads = 4 - have;
      for (size_t k = 0; k < pads; ++k) {
        if (i + k >= text.size() || text[i + k] != '=') return Illegal(i + k);
      }
      // "QQ==QQ==" fails here: the padding ends at 4 but the text at 8, so byte 4 is reported.
      if (i + pads != text.size()) return Illegal(i + pads);
      i += pads;
    }
    // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, "Man". The checks on |have|
    // keep unset elements of |v| from being read.
    const unsigned n =
        (v[0] << 18) | (v[1] << 12) | (have > 2 ? v[2] << 6 : 0) | (have > 3 ? v[3] : 0);
    out->push_back(static_cast<char>(n >> 16));
    if (have > 2) out->push_back(static_cast<char>((n >> 8) & 0xFF));
    if (have > 3) out->push_back(static_cast<char>(n & 0xFF));
  }
  return decoded;
}

std::string Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left, and the absent ones count as zero bits: "M" gives "TQ==" and "Ma"
  // gives "TWE=".
  if (i < data.size()) {
    unsigned n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Expected<std::string> DecodeUrl(std::string_view text) {
  // A last group of one character would hold only 6 bits: no byte.
  if (text.size() % 4 == 1) return IllegalUrl(text.size() - 1);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned bits = 0;
  int held = 0;  // bits held in |bits|, fewer than 8 after each character
  for (size_t i = 0; i < text.size(); ++i) {
    const int v = kUrlTable[static_cast<unsigned char>(text[i])];
    if (v < 0) return IllegalUrl(i);
    bits = (bits << 6) | static_cast<unsigned>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
      bits &= (1u << held) - 1;
    }
  }
  // The 2 or 4 bits left over by a short last group must be zero.
  if (bits != 0) return IllegalUrl(text.size() - 1);
  return out;
}

std::string EncodeUrl(std::string_view data) {
  std::string out = Encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace orvane::base64
