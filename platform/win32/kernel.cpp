#include "win32/kernel.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

std::atomic<UINT> g_errorMode{0};

// Length of a null-terminated or counted UTF-16 text; -1 counts the null.
int WideLength(LPCWSTR text, int count) {
  if (count >= 0) return count;
  int n = 0;
  while (text[n] != 0) ++n;
  return n + 1;
}

int NarrowLength(LPCSTR text, int count) {
  if (count >= 0) return count;
  int n = 0;
  while (text[n] != 0) ++n;
  return n + 1;
}

using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps in place. The full mapping is used when it keeps the length (the
// usual case); otherwise each code point gets its simple mapping, which
// always keeps the length, as the Win32 routine must.
DWORD MapCaseInPlace(LPWSTR text, DWORD count, CaseMapper fullMap, UChar32 (*simpleMap)(UChar32)) {
  if (text == nullptr || count == 0) return 0;
  const auto* src = reinterpret_cast<const UChar*>(text);
  std::vector<UChar> mapped(count);
  UErrorCode err = U_ZERO_ERROR;
  const int32_t len = fullMap(mapped.data(), static_cast<int32_t>(count), src, static_cast<int32_t>(count), "", &err);
  if (U_SUCCESS(err) && len == static_cast<int32_t>(count)) {
    std::copy(mapped.begin(), mapped.end(), text);
    return count;
  }
  int32_t i = 0;
  const auto n = static_cast<int32_t>(count);
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U16_NEXT(src, i, n, c);
    const UChar32 m = simpleMap(c);
    if (U16_LENGTH(m) == i - start) {
      int32_t at = start;
      UBool unused = false;
      U16_APPEND(reinterpret_cast<UChar*>(text), at, n, m, unused);
      (void)unused;
    }
  }
  return count;
}

// The OpenMP runtime keeps its worker threads after a parallel region has
// ended, spinning for a while in its own code. Were it unloaded together with
// the library that brought it in, those threads would run on in unmapped
// memory. So once loaded it stays for the life of the process.
void PinThreadRuntimes() {
  if (void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(runtime);
}

}  // namespace

extern "C" {

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) return nullptr;
  const int size = WideCharToMultiByte(CP_UTF8, 0, lpLibFileName, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return nullptr;
  std::string name(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, lpLibFileName, -1, name.data(), size, nullptr, nullptr);
  // Functions bound on first call: FreeImage brings some twenty libraries
  // whose functions are mostly never called, in every process that loads it.
  void* const module = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module != nullptr) PinThreadRuntimes();
  return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(hModule, lpProcName));
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr) return FALSE;
  return dlclose(hLibModule) == 0 ? TRUE : FALSE;
}

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR, BOOL* lpUsedDefaultChar) {
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
  if (CodePage != CP_UTF8 || lpWideCharStr == nullptr || cbMultiByte < 0) return 0;
  const int srcLen = WideLength(lpWideCharStr, cchWideChar);
  if (srcLen == 0) return 0;
  UErrorCode err = U_ZERO_ERROR;
  int32_t needed = 0;
  int32_t substitutions = 0;
  u_strToUTF8WithSub(cbMultiByte == 0 ? nullptr : lpMultiByteStr, cbMultiByte, &needed,
                     reinterpret_cast<const UChar*>(lpWideCharStr), srcLen, 0xFFFD, &substitutions, &err);
  if (lpUsedDefaultChar != nullptr && substitutions > 0) *lpUsedDefaultChar = TRUE;
  if (cbMultiByte == 0) return (err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err)) ? needed : 0;
  if (U_FAILURE(err) || needed > cbMultiByte) return 0;
  return needed;
}

int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (CodePage != CP_UTF8 || lpMultiByteStr == nullptr || cchWideChar < 0) return 0;
  const int srcLen = NarrowLength(lpMultiByteStr, cbMultiByte);
  if (srcLen == 0) return 0;
  UErrorCode err = U_ZERO_ERROR;
  int32_t needed = 0;
  int32_t substitutions = 0;
  u_strFromUTF8WithSub(cchWideChar == 0 ? nullptr : reinterpret_cast<UChar*>(lpWideCharStr), cchWideChar, &needed,
                       lpMultiByteStr, srcLen, 0xFFFD, &substitutions, &err);
  if (cchWideChar == 0) return (err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err)) ? needed : 0;
  if (U_FAILURE(err) || needed > cchWideChar) return 0;
  return needed;
}

DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
  return MapCaseInPlace(lpsz, cchLength, u_strToUpper, u_toupper);
}

DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
  return MapCaseInPlace(lpsz, cchLength, u_strToLower, u_tolower);
}

}  // extern "C"
