#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// True when a byte of a number run: a number and what may follow it unspaced.
bool InNumberRun(char c) {
  return IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// True when the run of number bytes starting at |at| (where a value starts)
// is a number literal that neither a 64-bit integer nor a double would
// keep: an integer beyond 64 bits, or a number beyond the double range. The
// value keeps such a literal's text; in the text that the parser reads, and
// that its errors quote, it stands as a number of its length that cannot
// overflow: "0." and zeros.
bool KeptAsTextAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && InNumberRun(text[end])) ++end;
  const std::string_view run = text.substr(at, end - at);
  if (!IsJsonNumber(run)) return false;
  if (IsIntegerLiteral(run)) return run != "-0" && !FitsSixtyFourBits(run);
  return MayBeBeyondDoubleRange(run);
}

// What one pass over the text finds before it is parsed: each finding ends
// the pass, and the text is refused without being parsed.
struct Scan {
  bool too_deep = false;  // arrays and objects nest deeper than kMaxDepth
  bool too_many = false;  // the text holds more than kMaxValues values
  bool nul = false;       // the text holds a NUL byte
};

// One pass over |text|: nesting depth, the count of values and NUL bytes.
// It keeps nothing per value, so it costs no memory whatever the text. On
// text that is not JSON the findings may be off, but such text fails to
// parse anyway.
Scan ScanText(std::string_view text) {
  Scan scan;
  size_t depth = 0, values = 0;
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
        // The escaped character cannot end the string.
        if (text[i] == '\\' && i + 1 < n && text[i + 1] != '\0') ++i;
      }
      ++i;  // past the closing quote
      continue;
    }
    if (c == '-' || IsDigit(c)) {
      while (i < n && InNumberRun(text[i])) ++i;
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

// |what| cut to fit "invalid JSON: " within kMaxErrorBytes: what the parser
// read last may be a whole long string of the text.
std::string Cut(std::string_view what) {
  constexpr std::string_view kCut = "...";
  constexpr size_t kRoom = kMaxErrorBytes - (sizeof "invalid JSON: " - 1);
  if (what.size() <= kRoom) return std::string(what);
  std::string cut(what.substr(0, utf8::BoundaryBefore(what, kRoom - kCut.size())));
  cut += kCut;
  return cut;
}

// The messages of a control character inside a string, by its code.
constexpr const char* kControlMessages[0x20] = {
    "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
    "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
    "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
    "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
    "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
    "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
    "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
    "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
    "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
    "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
    "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
    "invalid string: control character U+000B (VT) must be escaped to \\u000B",
    "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
    "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
    "invalid string: control character U+000E (SO) must be escaped to \\u000E",
    "invalid string: control character U+000F (SI) must be escaped to \\u000F",
    "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
    "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
    "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
    "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
    "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
    "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
    "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
    "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
    "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
    "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
    "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
    "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
    "invalid string: control character U+001C (FS) must be escaped to \\u001C",
    "invalid string: control character U+001D (GS) must be escaped to \\u001D",
    "invalid string: control character U+001E (RS) must be escaped to \\u001E",
    "invalid string: control character U+001F (US) must be escaped to \\u001F",
};

// The parser: it reads the text once and builds the value as it goes, with
// no copy of the text and no buffer of a whole token. It reads the text with
// each byte that does not start a valid UTF-8 sequence replaced by U+FFFD and
// the hex digits of each lone surrogate escape by FFFD, so that positions and
// quotes in its errors are those of that text. Its tokens, its positions and
// its error texts are those of nlohmann's parser, to the byte: each byte read
// counts, the end of the text too, and a line feed starts a line; an error
// quotes the token text, all that was read since the last string or number
// began (literals, punctuation and white space do not start it over), of
// which only the first kMaxErrorBytes bytes are kept: all that a cut error
// shows.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Parses the whole text as one value.
  Expected<Json> Parse();

 private:
  enum class Token {
    kUninitialized,
    kTrue,
    kFalse,
    kNull,
    kString,
    kUnsigned,
    kInteger,
    kFloat,
    kBeginArray,
    kBeginObject,
    kEndArray,
    kEndObject,
    kNameSeparator,
    kValueSeparator,
    kParseError,
    kEndOfInput,
    kLiteralOrValue,
  };
  static constexpr int kEnd = -1;  // what reading past the end gives

  static const char* Name(Token token);

  // The next byte of what the parser reads, or kEnd.
  int NextByte();
  // Reads one byte (kEnd at the end), counting it in the position and in the
  // token text; Unget gives it back, to be read again.
  int Get();
  void Unget();
  // Starts the token text over with the byte just read.
  void Reset();
  void Keep(char c);
  // Reads a run of plain string content at once: bytes that a string holds
  // as they are, no quote, backslash, control character or invalid UTF-8.
  void GetPlainRun();

  bool SkipBom();
  void SkipWhitespace();
  Token Scan();
  Token ScanLiteral(std::string_view literal, Token token);
  Token ScanString();
  Token ScanNumber();
  // The code unit of the four hex digits after "\u", or -1.
  int GetCodepoint();
  // Whether the "\u" escape whose hex digits start at |at| is a lone
  // surrogate: a high surrogate not followed by a low one, or a low one.
  bool LoneSurrogateAt(size_t at) const;
  // The size of the string whose content starts at |at|, as the parser will
  // hold it (up to where it ends, or where it fails).
  size_t StringSize(size_t at) const;
  // The value of the number token |token|, read as |token_type|.
  Token NumberValue(std::string_view token, Token token_type);

  // The token text as errors quote it: control characters as <U+XXXX>.
  std::string TokenText() const;
  // The error of |last_|, met while parsing |context|, |expected| the token
  // that should have come.
  tl::unexpected<Error> SyntaxError(Token expected, const char* context) const;

  std::string_view text_;
  size_t in_ = 0;             // the next byte of |text_|
  int replacement_left_ = 0;  // bytes of a U+FFFD still to read, for an invalid byte
  int sequence_left_ = 0;     // bytes of a valid UTF-8 sequence still to read
  int hex_left_ = 0;          // digits of "FFFD" still to read, for a lone surrogate
  int current_ = kEnd;        // the byte read last
  bool next_unget_ = false;   // the next Get gives |current_| again
  size_t chars_read_total_ = 0;
  size_t chars_read_current_line_ = 0;
  size_t lines_read_ = 0;
  std::string token_text_;      // the first kMaxErrorBytes bytes of the token text
  size_t token_text_size_ = 0;  // the size of the whole token text
  const char* error_message_ = "";
  Token last_ = Token::kUninitialized;
  std::string string_;     // the string token read last
  Json number_;            // the value of the number token read last
  bool overflow_ = false;  // that number is beyond the double range, as a double
};

const char* Reader::Name(Token token) {
  switch (token) {
    case Token::kUninitialized:
      return "<uninitialized>";
    case Token::kTrue:
      return "true literal";
    case Token::kFalse:
      return "false literal";
    case Token::kNull:
      return "null literal";
    case Token::kString:
      return "string literal";
    case Token::kUnsigned:
    case Token::kInteger:
    case Token::kFloat:
      return "number literal";
    case Token::kBeginArray:
      return "'['";
    case Token::kBeginObject:
      return "'{'";
    case Token::kEndArray:
      return "']'";
    case Token::kEndObject:
      return "'}'";
    case Token::kNameSeparator:
      return "':'";
    case Token::kValueSeparator:
      return "','";
    case Token::kParseError:
      return "<parse error>";
    case Token::kEndOfInput:
      return "end of input";
    case Token::kLiteralOrValue:
      return "'[', '{', or a literal";
  }
  return "unknown token";
}

int Reader::NextByte() {
  if (hex_left_ > 0) {
    ++in_;
    return "FFFD"[4 - hex_left_--];
  }
  if (replacement_left_ > 0) return replacement_left_-- == 2 ? 0xBF : 0xBD;
  if (in_ >= text_.size()) return kEnd;
  const auto b = static_cast<unsigned char>(text_[in_]);
  if (b < 0x80 || sequence_left_ > 0) {
    if (b >= 0x80) --sequence_left_;
    ++in_;
    return b;
  }
  const size_t length = utf8::SequenceLength(text_, in_);
  ++in_;
  if (length == 0) {
    replacement_left_ = 2;  // U+FFFD is EF BF BD
    return 0xEF;
  }
  sequence_left_ = static_cast<int>(length) - 1;
  return b;
}

void Reader::Keep(char c) {
  ++token_text_size_;
  if (token_text_.size() < kMaxErrorBytes) token_text_.push_back(c);
}

int Reader::Get() {
  ++chars_read_total_;
  ++chars_read_current_line_;
  if (next_unget_) {
    next_unget_ = false;
  } else {
    current_ = NextByte();
  }
  if (current_ != kEnd) Keep(static_cast<char>(current_));
  if (current_ == '\n') {
    ++lines_read_;
    chars_read_current_line_ = 0;
  }
  return current_;
}

void Reader::Unget() {
  next_unget_ = true;
  --chars_read_total_;
  if (chars_read_current_line_ == 0) {
    if (lines_read_ > 0) --lines_read_;
  } else {
    --chars_read_current_line_;
  }
  if (current_ != kEnd) {
    --token_text_size_;
    if (token_text_.size() > token_text_size_) token_text_.pop_back();
  }
}

void Reader::Reset() {
  token_text_.clear();
  token_text_size_ = 0;
  Keep(static_cast<char>(current_));
}

void Reader::GetPlainRun() {
  if (next_unget_ || hex_left_ > 0 || replacement_left_ > 0 || sequence_left_ > 0) return;
  size_t end = in_;
  while (end < text_.size()) {
    const auto b = static_cast<unsigned char>(text_[end]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++end;
    } else if (const size_t length = b >= 0x80 ? utf8::SequenceLength(text_, end) : 0; length > 0) {
      end += length;
    } else {
      break;
    }
  }
  if (end == in_) return;
  const std::string_view run = text_.substr(in_, end - in_);
  string_.append(run);
  chars_read_total_ += run.size();
  chars_read_current_line_ += run.size();
  const size_t room = kMaxErrorBytes - token_text_.size();
  token_text_.append(run.substr(0, std::min(room, run.size())));
  token_text_size_ += run.size();
  current_ = static_cast<unsigned char>(run.back());
  in_ = end;
}

bool Reader::SkipBom() {
  if (Get() == 0xEF) return Get() == 0xBB && Get() == 0xBF;
  Unget();
  return true;
}

void Reader::SkipWhitespace() {
  do {
    Get();
  } while (current_ == ' ' || current_ == '\t' || current_ == '\n' || current_ == '\r');
}

Reader::Token Reader::Scan() {
  if (chars_read_total_ == 0 && !SkipBom()) {
    error_message_ = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
    return Token::kParseError;
  }
  SkipWhitespace();
  switch (current_) {
    case '[':
      return Token::kBeginArray;
    case ']':
      return Token::kEndArray;
    case '{':
      return Token::kBeginObject;
    case '}':
      return Token::kEndObject;
    case ':':
      return Token::kNameSeparator;
    case ',':
      return Token::kValueSeparator;
    case 't':
      return ScanLiteral("true", Token::kTrue);
    case 'f':
      return ScanLiteral("false", Token::kFalse);
    case 'n':
      return ScanLiteral("null", Token::kNull);
    case '"':
      return ScanString();
    case '\0':
    case kEnd:
      return Token::kEndOfInput;
    default:
      if (current_ == '-' || (current_ >= '0' && current_ <= '9')) return ScanNumber();
      error_message_ = "invalid literal";
      return Token::kParseError;
  }
}

Reader::Token Reader::ScanLiteral(std::string_view literal, Token token) {
  for (size_t i = 1; i < literal.size(); ++i) {
    if (static_cast<char>(Get()) != literal[i]) {
      // A number literal kept as text that starts right here reads as "0.".
      if (current_ != kEnd && token_text_.size() == token_text_size_ &&
          KeptAsTextAt(text_, in_ - 1)) {
        token_text_.back() = '0';
      }
      error_message_ = "invalid literal";
      return Token::kParseError;
    }
  }
  return token;
}

int Reader::GetCodepoint() {
  int codepoint = 0;
  for (const int shift : {12, 8, 4, 0}) {
    const int c = Get();
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return -1;
    }
    codepoint += digit << shift;
  }
  return codepoint;
}

bool Reader::LoneSurrogateAt(size_t at) const {
  const long unit = HexUnit(text_, at);
  if (unit < 0xD800 || unit > 0xDFFF) return false;
  if (unit <= 0xDBFF && at + 6 <= text_.size() && text_[at + 4] == '\\' && text_[at + 5] == 'u') {
    const long low = HexUnit(text_, at + 6);
    if (low >= 0xDC00 && low <= 0xDFFF) return false;  // a valid pair
  }
  return true;
}

size_t Reader::StringSize(size_t at) const {
  size_t size = 0;
  size_t i = at;
  while (i < text_.size()) {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b == '"' || (b < 0x20)) break;
    if (b == '\\') {
      if (i + 1 >= text_.size()) break;
      const char c = text_[i + 1];
      if (c == 'u') {
        const long unit = HexUnit(text_, i + 2);
        if (unit < 0) break;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          const bool lone = LoneSurrogateAt(i + 2);
          size += lone ? 3 : 4;
          i += lone ? 6 : 12;
        } else {
          size += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
          i += 6;
        }
        continue;
      }
      if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' && c != 'n' && c != 'r' &&
          c != 't') {
        break;
      }
      ++size;
      i += 2;
      continue;
    }
    if (b < 0x80) {
      ++size;
      ++i;
      continue;
    }
    const size_t length = utf8::SequenceLength(text_, i);
    size += length == 0 ? 3 : length;
    i += length == 0 ? 1 : length;
  }
  return size;
}

Reader::Token Reader::ScanString() {
  Reset();
  // The string is held once, in a buffer of its exact size.
  string_ = std::string();
  string_.reserve(StringSize(in_));
  for (;;) {
    GetPlainRun();
    const int c = Get();
    if (c == kEnd) {
      error_message_ = "invalid string: missing closing quote";
      return Token::kParseError;
    }
    if (c == '"') return Token::kString;
    if (c < 0x20) {
      error_message_ = kControlMessages[c];
      return Token::kParseError;
    }
    if (c >= 0x80) {
      // What the parser reads is valid UTF-8: the rest of the sequence follows.
      string_.push_back(static_cast<char>(c));
      for (int k = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1; k > 0; --k) {
        string_.push_back(static_cast<char>(Get()));
      }
      continue;
    }
    if (c != '\\') {
      string_.push_back(static_cast<char>(c));
      continue;
    }
    switch (Get()) {
      case '"':
        string_.push_back('"');
        break;
      case '\\':
        string_.push_back('\\');
        break;
      case '/':
        string_.push_back('/');
        break;
      case 'b':
        string_.push_back('\b');
        break;
      case 'f':
        string_.push_back('\f');
        break;
      case 'n':
        string_.push_back('\n');
        break;
      case 'r':
        string_.push_back('\r');
        break;
      case 't':
        string_.push_back('\t');
        break;
      case 'u': {
        // A lone surrogate reads as U+FFFD: its digits read as FFFD.
        if (LoneSurrogateAt(in_)) hex_left_ = 4;
        const int first = GetCodepoint();
        int codepoint = first;
        if (first == -1) {
          error_message_ = "invalid string: '\\u' must be followed by 4 hex digits";
          return Token::kParseError;
        }
        if (first >= 0xD800 && first <= 0xDBFF) {
          if (Get() != '\\' || Get() != 'u') {
            error_message_ =
                "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
            return Token::kParseError;
          }
          const int second = GetCodepoint();
          if (second == -1) {
            error_message_ = "invalid string: '\\u' must be followed by 4 hex digits";
            return Token::kParseError;
          }
          if (second < 0xDC00 || second > 0xDFFF) {
            error_message_ =
                "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
            return Token::kParseError;
          }
          codepoint = ((first - 0xD800) << 10) + (second - 0xDC00) + 0x10000;
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
          error_message_ = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
          return Token::kParseError;
        }
        const auto cp = static_cast<unsigned>(codepoint);
        if (cp < 0x80) {
          string_.push_back(static_cast<char>(cp));
        } else if (cp <= 0x7FF) {
          string_.push_back(static_cast<char>(0xC0u | (cp >> 6u)));
          string_.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
        } else if (cp <= 0xFFFF) {
          string_.push_back(static_cast<char>(0xE0u | (cp >> 12u)));
          string_.push_back(static_cast<char>(0x80u | ((cp >> 6u) & 0x3Fu)));
          string_.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
        } else {
          string_.push_back(static_cast<char>(0xF0u | (cp >> 18u)));
          string_.push_back(static_cast<char>(0x80u | ((cp >> 12u) & 0x3Fu)));
          string_.push_back(static_cast<char>(0x80u | ((cp >> 6u) & 0x3Fu)));
          string_.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
        }
        break;
      }
      default:
        error_message_ = "invalid string: forbidden character after backslash";
        return Token::kParseError;
    }
  }
}

Reader::Token Reader::ScanNumber() {
  Reset();
  const size_t start = in_ - 1;  // numbers are ASCII: |current_| is the text's byte there
  size_t length = 1;
  Token type = Token::kUnsigned;
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto fail = [this](const char* message) {
    error_message_ = message;
    return Token::kParseError;
  };
  int c = current_;
  if (c == '-') {
    type = Token::kInteger;
    c = Get();
    if (!digit(c)) return fail("invalid number; expected digit after '-'");
    ++length;
  }
  if (c != '0') {
    while (digit(Get())) ++length;
  } else {
    Get();
  }
  if (current_ == '.') {
    type = Token::kFloat;
    ++length;
    if (!digit(Get())) return fail("invalid number; expected digit after '.'");
    ++length;
    while (digit(Get())) ++length;
  }
  if (current_ == 'e' || current_ == 'E') {
    type = Token::kFloat;
    ++length;
    c = Get();
    if (c == '+' || c == '-') {
      ++length;
      if (!digit(Get())) return fail("invalid number; expected digit after exponent sign");
    } else if (!digit(c)) {
      return fail("invalid number; expected '+', '-', or digit after exponent");
    }
    ++length;
    while (digit(Get())) ++length;
  }
  Unget();  // the byte after the number
  return NumberValue(text_.substr(start, length), type);
}

Reader::Token Reader::NumberValue(std::string_view token, Token type) {
  overflow_ = false;
  const bool integer = type != Token::kFloat;
  if (integer && token == "-0") {
    number_ = NumberLiteral(token);
    return type;
  }
  if (integer && FitsSixtyFourBits(token)) {
    if (type == Token::kUnsigned) {
      uint64_t v = 0;
      std::from_chars(token.data(), token.data() + token.size(), v);
      number_ = v;
    } else {
      int64_t v = 0;
      std::from_chars(token.data(), token.data() + token.size(), v);
      number_ = v;
    }
    return type;
  }
  // A literal kept as its text is one whole run of number bytes. Any other
  // number is a double: one with a fraction or an exponent, or an integer
  // beyond 64 bits whose run goes on (the text fails at the next token
  // anyway); beyond the double range it fails right here.
  if (KeptAsTextAt(text_, static_cast<size_t>(token.data() - text_.data()))) {
    number_ = NumberLiteral(token);
    token_text_ = "0.";
    token_text_.append(std::min(token.size(), kMaxErrorBytes) - 2, '0');
    return type;
  }
  // strtod needs a terminated text; most numbers are short.
  char buffer[64];
  std::string long_copy;
  const char* digits = buffer;
  if (token.size() < sizeof buffer) {
    std::memcpy(buffer, token.data(), token.size());
    buffer[token.size()] = '\0';
  } else {
    long_copy.assign(token);
    digits = long_copy.c_str();
  }
  const double v = std::strtod(digits, nullptr);
  overflow_ = !std::isfinite(v);
  number_ = v;
  return Token::kFloat;
}

std::string Reader::TokenText() const {
  std::string text;
  for (const char c : token_text_) {
    if (static_cast<unsigned char>(c) <= 0x1F) {
      char escaped[9];
      std::snprintf(escaped, sizeof escaped, "<U+%.4X>", static_cast<unsigned char>(c));
      text += escaped;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

tl::unexpected<Error> Reader::SyntaxError(Token expected, const char* context) const {
  std::string what = "parse error at line " + std::to_string(lines_read_ + 1) + ", column " +
                     std::to_string(chars_read_current_line_) + ": syntax error while parsing " +
                     context + " - ";
  if (last_ == Token::kParseError) {
    what.append(error_message_).append("; last read: '").append(TokenText()).append("'");
  } else {
    what.append("unexpected ").append(Name(last_));
  }
  if (expected != Token::kUninitialized) what.append("; expected ").append(Name(expected));
  return Fail("invalid JSON: " + Cut(what));
}

Expected<Json> Reader::Parse() {
  Json root;
  std::vector<Json*> open;  // the arrays and objects not yet closed
  Json* slot = nullptr;     // the member of the innermost object named last
  // Places |v| where the text puts it; returns where it now lives.
  auto put = [&](Json v) -> Json* {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    Json* top = open.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *slot = std::move(v);
    return slot;
  };
  // Names the member of |object| that the next value fills: a repeated key's
  // last value wins.
  auto name = [&](Json* object) {
    slot = &(*object)[std::move(string_)];
    return (last_ = Scan()) == Token::kNameSeparator;
  };
  last_ = Scan();
  bool closed = false;  // an array or object just closed: its parent comes next
  for (;;) {
    if (!closed) {
      switch (last_) {
        case Token::kBeginObject: {
          Json* object = put(Json::object());
          if ((last_ = Scan()) == Token::kEndObject) break;
          if (last_ != Token::kString) return SyntaxError(Token::kString, "object key");
          if (!name(object)) return SyntaxError(Token::kNameSeparator, "object separator");
          open.push_back(object);
          last_ = Scan();
          continue;
        }
        case Token::kBeginArray: {
          Json* array = put(Json::array());
          if ((last_ = Scan()) == Token::kEndArray) break;
          open.push_back(array);
          continue;
        }
        case Token::kFloat:
          if (overflow_) {
            return Fail("invalid JSON: " + Cut("number overflow parsing '" + TokenText() + "'"));
          }
          put(std::move(number_));
          break;
        case Token::kUnsigned:
        case Token::kInteger:
          put(std::move(number_));
          break;
        case Token::kString:
          put(Json(std::move(string_)));
          break;
        case Token::kTrue:
          put(true);
          break;
        case Token::kFalse:
          put(false);
          break;
        case Token::kNull:
          put(nullptr);
          break;
        case Token::kParseError:
          return SyntaxError(Token::kUninitialized, "value");
        default:
          return SyntaxError(Token::kLiteralOrValue, "value");
      }
    }
    closed = false;
    if (open.empty()) break;
    Json* top = open.back();
    if (top->is_array()) {
      if ((last_ = Scan()) == Token::kValueSeparator) {
        last_ = Scan();
        continue;
      }
      if (last_ != Token::kEndArray) return SyntaxError(Token::kEndArray, "array");
    } else {
      if ((last_ = Scan()) == Token::kValueSeparator) {
        if ((last_ = Scan()) != Token::kString) return SyntaxError(Token::kString, "object key");
        if (!name(top)) return SyntaxError(Token::kNameSeparator, "object separator");
        last_ = Scan();
        continue;
      }
      if (last_ != Token::kEndObject) return SyntaxError(Token::kEndObject, "object");
    }
    open.pop_back();
    closed = true;
  }
  if ((last_ = Scan()) != Token::kEndOfInput) return SyntaxError(Token::kEndOfInput, "value");
  return root;
}

}  // namespace

Expected<Json> Parse(std::string_view text) {
  const Scan scan = ScanText(text);
  if (scan.too_deep) {
    return Fail("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  if (scan.too_many) {
    return Fail("invalid JSON: more than " + std::to_string(kMaxValues) + " values");
  }
  if (scan.nul) {
    // The parser would take a NUL byte for the end of the text.
    return Fail("invalid JSON: unexpected NUL byte at offset " + std::to_string(text.find('\0')));
  }
  return Reader(text).Parse();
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
