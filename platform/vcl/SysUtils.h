// The run-time library pieces the system uses: the string type, exceptions
// with a message, conversions at the OS boundary, case mapping and file-name
// parts.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "win32/wintypes.h"

namespace vcl {

// UTF-16 throughout; converted to UTF-8 only where a path reaches an OS or a
// library that takes narrow names.
using UnicodeString = std::u16string;

// Our UTF-16 text as the platform's wide strings (WCHAR, LPCWSTR) see it, and
// back. Both are the same 16-bit units, but the character types differ on
// Windows (wchar_t there, char16_t in our strings): this is the one place
// where the one becomes the other.
static_assert(sizeof(WCHAR) == sizeof(char16_t), "WCHAR holds UTF-16 units");
inline LPCWSTR PWideChar(const char16_t* text) noexcept { return reinterpret_cast<LPCWSTR>(text); }
inline LPWSTR PWideChar(char16_t* text) noexcept { return reinterpret_cast<LPWSTR>(text); }
inline LPCWSTR PWideChar(const UnicodeString& text) noexcept { return PWideChar(text.c_str()); }
inline const char16_t* PChar16(LPCWSTR text) noexcept { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* PChar16(LPWSTR text) noexcept { return reinterpret_cast<char16_t*>(text); }

// Base of every exception the platform and the system raise; carries a
// message (UTF-8, as what() gives it).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

// UTF-16 -> UTF-8; an ill-formed sequence becomes U+FFFD.
std::string UTF8Encode(std::u16string_view text);
// UTF-8 -> UTF-16; an ill-formed sequence becomes U+FFFD.
UnicodeString UTF8ToString(std::string_view text);

// Upper-cases the ASCII letters a..z only.
UnicodeString UpperCase(std::u16string_view text);
// Full Unicode case mapping of the platform.
UnicodeString AnsiUpperCase(std::u16string_view text);
UnicodeString AnsiLowerCase(std::u16string_view text);

// The platform's path delimiters: '\\', '/' and the drive colon ':' on
// Windows, '/' elsewhere.
#ifdef _WIN32
inline constexpr std::u16string_view PathDelimiters = u"\\/:";
#else
inline constexpr std::u16string_view PathDelimiters = u"/";
#endif

// The text from the last '.' to the end, the dot included, when no path
// delimiter follows that dot; empty otherwise.
std::u16string_view ExtractFileExt(std::u16string_view fileName);

}  // namespace vcl
