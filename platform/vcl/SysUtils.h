// The run-time library pieces the system uses: the string type, exceptions
// with a message, conversions at the OS boundary, case mapping and file-name
// parts.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vcl {

// UTF-16 throughout; converted to UTF-8 only where a path reaches the OS or a
// library.
using UnicodeString = std::u16string;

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

// The text from the last '.' to the end, the dot included, when no path
// delimiter ('/') follows that dot; empty otherwise.
std::u16string_view ExtractFileExt(std::u16string_view fileName);

}  // namespace vcl
