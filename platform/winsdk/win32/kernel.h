/* The SDK's declarations, as win32/wintypes.h brings them in. */
#ifndef KORVANE_WINSDK_KERNEL_H
#define KORVANE_WINSDK_KERNEL_H

#include "win32/wintypes.h"

/* A handle as the small integer a worker process receives it as: kernel
 * handles are 32-bit significant on 64-bit Windows, so the value survives
 * the round trip (INVALID_HANDLE_VALUE is -1, as a closed descriptor). */
static inline int KorvaneFileDescriptor(HANDLE hFile) { return (int)HandleToLong(hFile); }
static inline HANDLE KorvaneFileFromDescriptor(int fd) { return LongToHandle(fd); }

/* Loads a library as LoadLibraryW does, except that a bare file name is never
 * looked for in the current folder, where a library planted among the files
 * a program works on would run. A bare name is looked for among the modules
 * already loaded, in the program's folder, the system folder and the folders
 * added with AddDllDirectory, then in the absolute folders of PATH in their
 * order; a name with a folder loads that file. */
static inline HMODULE KorvaneLoadLibraryOutsideCurrentFolder(LPCWSTR lpLibFileName) {
  const WCHAR* c;
  HMODULE module;
  WCHAR* path = NULL;
  WCHAR* file = NULL;
  DWORD size;
  size_t nameLength, start, end;
  if (lpLibFileName == NULL) return LoadLibraryW(lpLibFileName);
  for (c = lpLibFileName; *c != 0; ++c)
    if (*c == L'\\' || *c == L'/' || *c == L':') return LoadLibraryW(lpLibFileName);
  nameLength = (size_t)(c - lpLibFileName);
  module = LoadLibraryExW(lpLibFileName, NULL, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module != NULL || GetLastError() != ERROR_MOD_NOT_FOUND) return module;
  size = GetEnvironmentVariableW(L"PATH", NULL, 0);
  if (size > 0) {
    path = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (size_t)size * sizeof(WCHAR));
    file = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, ((size_t)size + nameLength + 1) * sizeof(WCHAR));
  }
  if (path != NULL && file != NULL && GetEnvironmentVariableW(L"PATH", path, size) == size - 1) {
    for (start = 0; module == NULL && path[start] != 0; start = path[end] == 0 ? end : end + 1) {
      size_t length;
      DWORD attributes;
      for (end = start; path[end] != 0 && path[end] != L';';) ++end;
      length = end - start;
      /* Only a folder named from a drive or a share: an empty or relative
       * entry is the current folder again. */
      if (length < 3 || !((path[start + 1] == L':' && (path[start + 2] == L'\\' || path[start + 2] == L'/')) ||
                          (path[start] == L'\\' && path[start + 1] == L'\\')))
        continue;
      CopyMemory(file, path + start, length * sizeof(WCHAR));
      if (file[length - 1] != L'\\' && file[length - 1] != L'/') file[length++] = L'\\';
      CopyMemory(file + length, lpLibFileName, (nameLength + 1) * sizeof(WCHAR));
      attributes = GetFileAttributesW(file);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        module = LoadLibraryExW(file, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
  }
  if (file != NULL) HeapFree(GetProcessHeap(), 0, file);
  if (path != NULL) HeapFree(GetProcessHeap(), 0, path);
  if (module == NULL) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

#endif /* KORVANE_WINSDK_KERNEL_H */
