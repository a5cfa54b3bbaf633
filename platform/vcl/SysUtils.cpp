/*
 * Converts text between UTF-16 and UTF-8, maps case and finds a file name's extension. The
 * functions return new strings, except ExtractFileExt, whose result is a view into the caller's
 * text and lives no longer than that. CheckedLength bounds a length before it is narrowed for a
 * platform call.
 */
#include "vcl/SysUtils.h"

#include "win32/kernel.h"

#include <climits>

namespace vcl {

namespace {

int CheckedLength(size_t size) {
  // A UTF-16 unit takes at most three UTF-8 bytes, so with a quarter of INT_MAX as the limit the
  // converted size still fits an int.
  if (size > static_cast<size_t>(INT_MAX / 4)) throw EOutOfMemory("Text too long to convert.");
  return static_cast<int>(size);
}
}  // namespace

std::string UTF8Encode(std::u16string_view text) {
  // The platform call treats a source length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int srcLen = CheckedLength(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, PWideChar(text.data()), srcLen, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, PWideChar(text.data()), srcLen, result.data(), size, nullptr, nullptr);
  return result;
}

UnicodeString UTF8ToString(std::string_view text) {
  if (text.empty()) return {};
  const int srcLen = CheckedLength(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), srcLen, nullptr, 0);
  UnicodeString result(static_cast<size_t>(size), u'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), srcLen, PWideChar(result.data()), size);
  return result;
}

UnicodeString UpperCase(std::u16string_view text) {
  UnicodeString result(text);
  for (auto& c : result)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  return result;
}

UnicodeString AnsiUpperCase(std::u16string_view text) {
  UnicodeString result(text);
  CharUpperBuffW(PWideChar(result.data()), static_cast<DWORD>(CheckedLength(result.size())));
  return result;
}

UnicodeString AnsiLowerCase(std::u16string_view text) {
  UnicodeString result(text);
  CharLowerBuffW(PWideChar(result.data()), static_cast<DWORD>(CheckedLength(result.size())));
  return result;
}

std::u16string_view ExtractFileExt(std::u16string_view fileName) {
  const UnicodeString delimiters = u'.' + UnicodeString(PathDelimiters);
  const auto at = fileName.find_last_of(delimiters);
  // "a.b/c" finds the slash last and gives nothing; "a/b.tar.gz" gives ".gz".
  if (at == std::u16string_view::npos || fileName[at] != u'.') return {};
  return fileName.substr(at);
}

}  // namespace vcl
