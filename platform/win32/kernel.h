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
// LoadLibraryW, a bare name never looked for in the current folder: here
// the loader searches only run paths, LD_LIBRARY_PATH and the system's
// folders, so the two are the same.
static inline HMODULE KorvaneLoadLibraryOutsideCurrentFolder(LPCWSTR lpLibFileName) {
  return LoadLibraryW(lpLibFileName);
}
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

// Files, read-only: what the loaders need to read a file they were handed
// open. CreateFileW opens an existing file for GENERIC_READ (OPEN_EXISTING;
// other access or dispositions fail with ERROR_INVALID_PARAMETER); it never
// waits, so a FIFO opens at once and GetFileType tells it apart. A folder is
// refused (ERROR_ACCESS_DENIED), as Windows refuses one without
// FILE_FLAG_BACKUP_SEMANTICS. Failures return INVALID_HANDLE_VALUE and set
// the thread's last error. CloseHandle closes files and mappings.
#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define PAGE_READONLY 0x02u
#define FILE_MAP_READ 0x0004u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_INVALID_PARAMETER 87u
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPVOID lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a character device,
// FILE_TYPE_PIPE for a FIFO or socket, FILE_TYPE_UNKNOWN otherwise.
DWORD GetFileType(HANDLE hFile);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
// Synchronous reads only (lpOverlapped null); at the end of the file it
// succeeds with nothing read.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              LPVOID lpOverlapped);
// Read-only mappings of a whole file (PAGE_READONLY, FILE_MAP_READ, sizes and
// offsets 0). A view keeps what the file held when it was mapped, as on
// Windows, where a mapped file cannot be cut: here the view is a private
// read-only copy, so that a file cut meanwhile by someone else cannot fault
// the reader (unless the process chose KorvaneMapFileViewsDirectly, below).
HANDLE CreateFileMappingW(HANDLE hFile, LPVOID lpFileMappingAttributes, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCWSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// Linux only: a file handle and the descriptor under it, for handing an open
// file to another process (on Windows, DuplicateHandle into that process).
// The descriptor of a file handle stays the handle's (-1 for no file
// handle); a handle made over a descriptor owns it (INVALID_HANDLE_VALUE for
// a negative one) and closes it with CloseHandle.
int KorvaneFileDescriptor(HANDLE hFile);
HANDLE KorvaneFileFromDescriptor(int fd);
// Linux only: from the call on, this process's views map their files
// instead of copying them. Reading a view whose file another process has cut
// meanwhile then ends the process (SIGBUS), so only a worker process, whose
// end its caller reports, asks for it; it saves copying the whole file for
// every view (a 25 MB camera RAW file, about 10 ms). Call it before any
// thread of the process maps a view.
void KorvaneMapFileViewsDirectly(void);

// The calling thread's last-error code, as each failing call leaves it. Codes
// with bit 29 set (APPLICATION_ERROR_MASK) are an application's own.
#define ERROR_SUCCESS 0u
#define APPLICATION_ERROR_MASK 0x20000000u
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for anything
// else that exists, INVALID_FILE_ATTRIBUTES when nothing does.
DWORD GetFileAttributesW(LPCWSTR lpFileName);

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
