// Numbers kept exactly: a differential check of the writer's number forms
// against a reference built here from first principles, and number literals
// of any length kept as their text.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "openapi/query.h"
#include "support/json_text.h"

namespace orvane::json {
namespace {

// ---- The reference: shortest digits and their two layouts. ----

// |x| > 0 as 0.DIGITS x 10^point, DIGITS the fewest significant digits that
// read back as |x|. For each count p of digits, printf's correctly rounded
// p-digit decimal and its two neighbours in the last digit are tried; the
// first that reads back as |x| wins.
struct Decimal {
  std::string digits;
  int point;
};

Decimal ReferenceShortest(double x) {
  for (int p = 1; p <= 17; ++p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, x);
    const char* e = std::strchr(buf, 'e');
    std::string mantissa;
    for (const char* c = buf; c != e; ++c) {
      if (*c != '.') mantissa.push_back(*c);
    }
    const int exponent = std::atoi(e + 1) - (p - 1);  // x ~ mantissa x 10^exponent
    const unsigned long long m = std::strtoull(mantissa.c_str(), nullptr, 10);
    for (const unsigned long long candidate : {m, m + 1, m - 1}) {
      if (candidate == 0) continue;
      const std::string text = std::to_string(candidate) + "e" + std::to_string(exponent);
      if (std::strtod(text.c_str(), nullptr) != x) continue;
      std::string digits = std::to_string(candidate);
      const int point = static_cast<int>(digits.size()) + exponent;
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      return {digits, point};
    }
  }
  ADD_FAILURE() << "no round-trip digits for " << x;
  return {"0", 1};
}

// Appends DIGITS x 10^(point - digits) in plain notation.
void AppendPlain(const Decimal& d, std::string* out) {
  const int k = static_cast<int>(d.digits.size()), n = d.point;
  if (n >= k) {
    *out += d.digits;
    out->append(static_cast<size_t>(n - k), '0');
  } else if (n > 0) {
    out->append(d.digits, 0, static_cast<size_t>(n));
    out->push_back('.');
    out->append(d.digits, static_cast<size_t>(n));
  } else {
    *out += "0.";
    out->append(static_cast<size_t>(-n), '0');
    *out += d.digits;
  }
}

// Rule C: plain notation for 1e-6 <= |x| < 1e21, exponent notation outside
// (1e+21, 1.5e-7); negative zero is -0.
std::string ReferenceRuleC(double x) {
  std::string out = std::signbit(x) ? "-" : "";
  if (x == 0) return out += '0';
  const Decimal d = ReferenceShortest(std::fabs(x));
  if (-6 < d.point && d.point <= 21) {
    AppendPlain(d, &out);
    return out;
  }
  const int e = d.point - 1;
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += e < 0 ? "e-" : "e+";
  out += std::to_string(e < 0 ? -e : e);
  return out;
}

// Rule D: the same digits, always in plain notation.
std::string ReferenceRuleD(double x) {
  std::string out = std::signbit(x) ? "-" : "";
  if (x == 0) return out += '0';
  AppendPlain(ReferenceShortest(std::fabs(x)), &out);
  return out;
}

TEST(JsonReference, AgreesWithKnownForms) {
  // The reference itself, on forms fixed by hand.
  const struct {
    double x;
    const char* c;
    const char* d;
  } cases[] = {
      {1.23456789e20, "123456789000000000000", "123456789000000000000"},
      {1.8446744073709552e19, "18446744073709552000", "18446744073709552000"},
      {1e23, "1e+23", "100000000000000000000000"},
      {1e21, "1e+21", "1000000000000000000000"},
      {1e-7, "1e-7", "0.0000001"},
      {1e-6, "0.000001", "0.000001"},
      {-1.5e-10, "-1.5e-10", "-0.00000000015"},
      {0.1, "0.1", "0.1"},
      {-0.0, "-0", "-0"},
      {5e-324, "5e-324", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReferenceRuleC(c.x), c.c);
    if (c.d != nullptr) {
      EXPECT_EQ(ReferenceRuleD(c.x), c.d);
    }
  }
}

// ---- Random inputs. ----

class Inputs {
 public:
  explicit Inputs(uint64_t seed) : rng_(seed) {}

  uint64_t Bits() { return rng_(); }
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string Digits(int count, bool leading_zero_ok) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      s.push_back(static_cast<char>('0' + Between(i == 0 && !leading_zero_ok ? 1 : 0, 9)));
    }
    return s;
  }

  // A double literal (never an integer literal) and the double it reads as.
  std::pair<std::string, double> Double() {
    double x = 0;
    switch (Between(0, 6)) {
      case 0: {  // any bit pattern
        do {
          const uint64_t b = Bits();
          std::memcpy(&x, &b, sizeof x);
        } while (!std::isfinite(x));
        break;
      }
      case 1: {  // subnormal
        const uint64_t b = (Bits() & 0x800FFFFFFFFFFFFFull) | 1;
        std::memcpy(&x, &b, sizeof x);
        break;
      }
      case 2:  // near the lower switch of rule C
        x = Near(1e-6);
        break;
      case 3:  // near the upper switch
        x = Near(1e21);
        break;
      case 4:  // a whole number of 2^53 or more, up to 1e308
        x = std::ldexp(static_cast<double>((Bits() >> 11) | (uint64_t{1} << 52)), Between(0, 970));
        break;
      case 5: {  // decimal text with many digits, written as the client wrote it
        std::string text = Between(0, 1) ? "-" : "";
        text += Digits(Between(1, 12), false);
        text += '.';
        text += Digits(Between(1, 14), true);
        text += 'e';
        text += std::to_string(Between(-330, 300));
        const double v = std::strtod(text.c_str(), nullptr);
        if (std::isfinite(v)) return {text, v};
        x = 1.5;
        break;
      }
      default: {
        const double fixed[] = {-0.0,
                                0.0,
                                1e308,
                                1.7976931348623157e308,
                                5e-324,
                                2.2250738585072014e-308,
                                9007199254740992.0,
                                9007199254740994.0,
                                1e22,
                                0.3};
        x = fixed[Between(0, 9)];
      }
    }
    if (Between(0, 1)) x = -x;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17e", x);  // always a fraction or an exponent
    return {buf, x};
  }

  // An integer literal: any length up to 400 digits, at times beyond 64 bits.
  std::string Integer() {
    static const char* const edges[] = {"0",
                                        "-0",
                                        "9223372036854775807",
                                        "9223372036854775808",
                                        "-9223372036854775808",
                                        "-9223372036854775809",
                                        "18446744073709551615",
                                        "18446744073709551616",
                                        "18446744073709551617",
                                        "1000000000000000000000"};
    if (Between(0, 9) == 0) return edges[Between(0, 9)];
    const int length = Between(0, 3) ? Between(1, 30) : Between(31, 400);
    std::string text = Between(0, 1) ? "-" : "";
    return text += Digits(length, false);
  }

 private:
  double Near(double at) {
    double x = at;
    for (int steps = Between(-3, 3); steps != 0; steps += steps > 0 ? -1 : 1) {
      x = std::nextafter(x, steps > 0 ? INFINITY : 0.0);
    }
    return Between(0, 3) ? x : at * (1 + (Between(-1000, 1000) / 1e6));
  }

  std::mt19937_64 rng_;
};

using orvane::testing::Parsed;

TEST(JsonExact, DoublesFollowTheReferenceInBothRules) {
  Inputs in(20261216);
  int failures = 0;
  for (int i = 0; i < 40000 && failures < 10; ++i) {
    const auto [text, x] = in.Double();
    const std::string c = ReferenceRuleC(x), d = ReferenceRuleD(x);
    const Json v = Parsed(text);
    std::string direct_c, direct_d;
    WriteDouble(x, &direct_c);
    WriteDoublePlain(x, &direct_d);
    const bool same = Write(v) == c && openapi::StrVal(v) == d && direct_c == c && direct_d == d;
    EXPECT_TRUE(same) << text << ": wrote " << Write(v) << " / " << openapi::StrVal(v)
                      << ", reference " << c << " / " << d;
    if (!same) ++failures;
  }
}

TEST(JsonExact, IntegerLiteralsKeepTheirDigits) {
  Inputs in(7);
  int failures = 0;
  for (int i = 0; i < 5000 && failures < 10; ++i) {
    const std::string t = in.Integer();
    const std::string nested = R"({"k":[)" + t + R"(,{"n":)" + t + "}]}";
    const bool same = Write(Parsed(t)) == t && openapi::StrVal(Parsed(t)) == t &&
                      Write(Parsed(nested)) == nested && openapi::StrVal(Parsed(nested)) == nested;
    EXPECT_TRUE(same) << t << ": wrote " << Write(Parsed(t)) << ", " << Write(Parsed(nested));
    if (!same) ++failures;
  }
}

TEST(JsonExact, MixedArraysKeepEachNumberInItsPlace) {
  // Literals that the reader keeps as text sit among numbers it converts and
  // strings that look like numbers; each must come out where it went in.
  Inputs in(99);
  const char* const strings[] = {R"("1e400")", R"("-0")", R"("\"123456789012345678901")",
                                 R"("\\")"};
  for (int i = 0; i < 2000; ++i) {
    std::string text = "[", expected = "[";
    for (int item = in.Between(1, 12); item > 0; --item) {
      if (text.size() > 1) {
        text += " , ";
        expected += ',';
      }
      switch (in.Between(0, 3)) {
        case 0: {
          const auto [t, x] = in.Double();
          text += t;
          expected += ReferenceRuleC(x);
          break;
        }
        case 1: {
          const std::string t = in.Integer();
          text += t;
          expected += t;
          break;
        }
        case 2: {
          const std::string t = in.Between(0, 1) ? "1e400" : "-2E+308";
          text += t;
          expected += t;
          break;
        }
        default: {
          const char* s = strings[in.Between(0, 3)];
          text += s;
          expected += s;
        }
      }
    }
    text += "]";
    expected += "]";
    ASSERT_EQ(Write(Parsed(text)), expected) << text;
  }
}

}  // namespace
}  // namespace orvane::json
