#pragma once
// Text at the border of the Windows API: the server speaks UTF-8, the wide
// ("W") functions of Windows take UTF-16. Windows builds only.

#include <windows.h>
// windows.h names ReplaceFileW "ReplaceFile", which would rename
// platform::ReplaceFile in any file that includes both.
#undef ReplaceFile

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// |text| as UTF-16, or nullopt when it is not valid UTF-8 (GetLastError()
// then says why). A path must not be repaired: a repaired name would name
// another file.
inline std::optional<std::wstring> WideFromUtf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const int in = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), n) != n) {
    return std::nullopt;
  }
  return wide;
}

// |text| as UTF-8; a lone surrogate becomes U+FFFD.
inline std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX) / 3) return std::string();
  const int in = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  const int written =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), in, narrow.data(), n, nullptr, nullptr);
  narrow.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return narrow;
}

// |text| as UTF-16 for showing it: invalid UTF-8 becomes U+FFFD.
inline std::wstring WideForDisplay(std::string_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
  const int in = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  const int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, wide.data(), n);
  wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return wide;
}

// |bytes| as UTF-16 one unit per byte (each byte its Latin-1 character):
// what a function that writes the units out as bytes again, such as
// WinHTTP's request headers, sends as the bytes given.
inline std::wstring WideFromBytes(std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (char c : bytes) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

}  // namespace orvane::platform
