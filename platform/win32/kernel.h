/* The kernel pieces the system uses: run-time loading of shared libraries,
 * the error mode, and UTF-16 <-> UTF-8 conversion at the OS boundary. Usable
 * from C and C++. */
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#ifndef KORVANE_WIN32_KERNEL_H
#define KORVANE_WIN32_KERNEL_H

#include "win32/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads a shared library by file name. A bare name goes through the system's
// normal library search; a name with a path loads that file. 0 on failure.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// Address of an exported symbol, or null.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Drops one reference to the library; TRUE on success, FALSE for a null or
// unknown handle.
BOOL FreeLibrary(HMODULE hLibModule);

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOOPENFILEERRORBOX 0x8000u
// Linux shows no error boxes; the mode is only remembered and returned.
UINT SetErrorMode(UINT uMode);

// Mutexes, named ones shared by everything in the process that opens the
// same name. Windows semantics: owned by a thread, recursive for it, released
// only by it. Waits are INFINITE or 0 (a try); others fail with WAIT_FAILED.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
HANDLE CreateMutexW(LPVOID lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL ReleaseMutex(HANDLE hMutex);
BOOL CloseHandle(HANDLE hObject);

/* The calling thread's last-error code, as each failing call leaves it. Codes
 * with bit 29 set (APPLICATION_ERROR_MASK) are an application's own. */
#define ERROR_SUCCESS 0u
#define APPLICATION_ERROR_MASK 0x20000000u
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

#define CP_UTF8 65001u
// UTF-16 -> UTF-8 and back. Ill-formed input (a lone surrogate) becomes
// U+FFFD instead of failing. cchWideChar/cbMultiByte of -1 mean "up to and
// including the terminating null". With a zero output size the routine only
// returns the size it needs. Returns the number of units written, 0 on error.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// Unicode case mapping in place (root locale), one UTF-16 unit count in and
// out like the originals. Returns the number of units processed.
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KORVANE_WIN32_KERNEL_H */
