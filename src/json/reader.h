#pragma once
// The JSON reader. Text is parsed as exactly one JSON value: the whole text
// counts, so a NUL byte (anywhere) fails it. Invalid UTF-8 inside strings is
// accepted and replaced by U+FFFD, as the writer would, and so is a \uD800 to
// \uDFFF escape that is not part of a valid pair. Integer literals outside
// the 64-bit range, the literal -0 and numbers beyond the double range are
// kept as number literals holding their text (number.h).
//
// What a parse costs is the value it gives and little more: the text is read
// once, never copied, and each string is built in place at its exact size. A
// string holds at most three times its bytes in the text (an invalid byte
// becomes the three bytes of U+FFFD). Each value costs besides, in bytes of
// heap, its place: 16 in an array, 96 as an object member with its key (of
// up to 15 bytes); and what it holds: an empty array 32, an empty object 64,
// a string of up to 15 bytes 48 (a longer one its bytes more), a number
// literal of 30 digits 96, a number, true, false or null nothing more.

#include <cstddef>
#include <string_view>

#include "json/json.h"
#include "result.h"

namespace orvane::json {

// The deepest nesting of arrays and objects that the reader accepts. Deeper
// text is refused before it is parsed, so nothing that walks a value the
// reader gave can recurse deeper than this.
inline constexpr size_t kMaxDepth = 1000;

// The most values that one text may hold, object keys counted as values too.
// Text with more is refused before it is parsed, so the value the reader
// builds stays within a bound whatever the shape of the text: besides its
// strings, at most some 12 MiB (every value a number literal of 30 digits).
// A page of a list, the largest reply the Open API gives, holds a few
// thousand.
inline constexpr size_t kMaxValues = 100'000;

// Parses |text|. Text nested deeper than kMaxDepth fails with "invalid JSON:
// nesting deeper than 1000 levels", text with more than kMaxValues values
// with "invalid JSON: more than 100000 values", both before any parsing; any
// other failure gives the reader's description of the fault, cut to at most
// kMaxErrorBytes.
Expected<Json> Parse(std::string_view text);

// The longest error text of Parse: the parser quotes what it read last, which
// may be a whole string of the text.
inline constexpr size_t kMaxErrorBytes = 1024;

// True when |a| and |b| are equal without regard to ASCII letter case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// The member of |object| whose key is |key|; failing an exact match, the first
// whose key equals |key| without regard to ASCII letter case. Null when none
// or when |object| is not an object.
const Json* FindMember(const Json& object, std::string_view key);
// The same member of an object that the caller may change (or move from).
Json* FindMember(Json& object, std::string_view key);

}  // namespace orvane::json
