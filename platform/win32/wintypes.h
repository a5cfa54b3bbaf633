/* Win32 integer and handle types with their Windows widths. On Linux `long`
 * is 64-bit, so nothing here may be declared with it. Usable from C and C++. */
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#ifndef KORVANE_WIN32_WINTYPES_H
#define KORVANE_WIN32_WINTYPES_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

/* Maps the Windows names onto fixed-width stdint types and plain pointers, so that record layouts
   and integer wrap-around match Windows under a 64-bit Linux compiler. */
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
/* Linux wchar_t is 32 bits wide, so L"..." literals do not fit here; u"..." ones do. */
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef void* HANDLE;
/* Passing through intptr_t widens -1 to pointer size, setting every bit; a null handle is a
   different value. */
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

/* Both views share the same eight bytes. On a little-endian machine, QuadPart = -2 reads back as
   LowPart 0xFFFFFFFE and HighPart -1. */
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;
typedef LARGE_INTEGER* PLARGE_INTEGER;
typedef size_t SIZE_T;

/* Left incomplete on purpose: pointers to it form a distinct handle type that C++ will not accept
   a HANDLE for without a cast. */
struct HINSTANCE__;
typedef struct HINSTANCE__* HMODULE;
typedef HMODULE HINSTANCE;
typedef INT_PTR (*FARPROC)(void);

#ifdef __cplusplus
static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BOOL) == 4, "Win32 widths");
#else
_Static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BOOL) == 4, "Win32 widths");
#endif

#endif /* KORVANE_WIN32_WINTYPES_H */
