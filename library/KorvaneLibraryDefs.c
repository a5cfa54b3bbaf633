/* Client binding of KorvaneLibrary. Valid C and C++: C clients compile this
 * file, C++ clients KorvaneLibraryDefs.cpp, which puts it in its namespace. */
#include "library/KorvaneLibraryDefs.h"

#ifdef __cplusplus
namespace KorvaneLibraryDefs {
#endif

// Binds the library's exports to global function pointers at run time. A constructor function
// loads the library under its default name and looks up each export, and a destructor function
// frees it again. The handle, the flag and the pointers are shared globals changed without a lock,
// so loading and unloading must not overlap with calls through the pointers.
HMODULE KorvaneLibraryHandle = 0;
BOOL KorvaneLibraryLoaded = FALSE;

TKVN_ImageInfo KVN_ImageInfo = 0;
TKVN_LoadImage KVN_LoadImage = 0;
TKVN_LoadImageEx KVN_LoadImageEx = 0;
TKVN_LoadImageFromMemory KVN_LoadImageFromMemory = 0;
TKVN_LoadImageFromMemoryEx KVN_LoadImageFromMemoryEx = 0;
TKVN_LoadImageFromStream KVN_LoadImageFromStream = 0;
TKVN_LoadImageFromStreamEx KVN_LoadImageFromStreamEx = 0;
TKVN_SaveImage KVN_SaveImage = 0;
TKVN_FILoadRescaleSave KVN_FILoadRescaleSave = 0;
TKVN_ImageInfoEx KVN_ImageInfoEx = 0;
TKVN_ConvertImage KVN_ConvertImage = 0;
TKVN_FormatCanWrite KVN_FormatCanWrite = 0;

/* Through void (*)(void), the one function type that converts to any other
 * without a warning. */
#define KORVANE_BIND(type, name) name = (type)(void (*)(void))GetProcAddress(KorvaneLibraryHandle, #name)

BOOL LoadKorvaneLibraryFrom(LPCWSTR FileName) {
  BOOL result;
  KorvaneLibraryHandle = KorvaneLoadLibraryOutsideCurrentFolder(FileName);
  result = KorvaneLibraryHandle != 0;
  if (KorvaneLibraryHandle != 0) {
    // The macro turns the variable's name into the lookup string, here "KVN_ImageInfo", so
    // renaming a variable changes which export is sought. A missing export yields null and the
    // lookups carry on.
    KORVANE_BIND(TKVN_ImageInfo, KVN_ImageInfo);
    KORVANE_BIND(TKVN_LoadImage, KVN_LoadImage);
    KORVANE_BIND(TKVN_LoadImageEx, KVN_LoadImageEx);
    KORVANE_BIND(TKVN_LoadImageFromMemory, KVN_LoadImageFromMemory);
    KORVANE_BIND(TKVN_LoadImageFromMemoryEx, KVN_LoadImageFromMemoryEx);
    KORVANE_BIND(TKVN_LoadImageFromStream, KVN_LoadImageFromStream);
    KORVANE_BIND(TKVN_LoadImageFromStreamEx, KVN_LoadImageFromStreamEx);
    KORVANE_BIND(TKVN_SaveImage, KVN_SaveImage);
    KORVANE_BIND(TKVN_FILoadRescaleSave, KVN_FILoadRescaleSave);
    /* Optional: a library without them still binds. */
    KORVANE_BIND(TKVN_ImageInfoEx, KVN_ImageInfoEx);
    KORVANE_BIND(TKVN_ConvertImage, KVN_ConvertImage);
    KORVANE_BIND(TKVN_FormatCanWrite, KVN_FormatCanWrite);
  }
  // Tests the required entry points only. This also runs after a failed load, when the handle is
  // 0, hence the check before FreeLibrary.
  if (!KVN_ImageInfo || !KVN_LoadImage || !KVN_LoadImageEx || !KVN_LoadImageFromMemory ||
      !KVN_LoadImageFromMemoryEx || !KVN_LoadImageFromStream || !KVN_LoadImageFromStreamEx || !KVN_SaveImage ||
      !KVN_FILoadRescaleSave) {
    if (KorvaneLibraryHandle != 0) FreeLibrary(KorvaneLibraryHandle);
    KorvaneLibraryHandle = 0;
    // Callers recognise an absent optional export by its null pointer, so none may keep an address
    // in the library just freed.
    KVN_ImageInfoEx = 0;
    KVN_ConvertImage = 0;
    KVN_FormatCanWrite = 0;
    result = FALSE;
  }
  if (result) KorvaneLibraryLoaded = TRUE;
  return result;
}

BOOL LoadKorvaneLibrary(void) { return LoadKorvaneLibraryFrom(KORVANE_LIBRARY_FILE_NAME); }

BOOL UnloadKorvaneLibrary(void) {
  BOOL freed;
  // Makes a repeated unload harmless: after an explicit one, the destructor's call ends here with
  // FALSE.
  if (KorvaneLibraryHandle == 0) return FALSE;
  freed = FreeLibrary(KorvaneLibraryHandle);
  // If freeing fails, handle and flag stay as they were, so the unload can be tried again.
  if (freed) {
    KorvaneLibraryHandle = 0;
    KorvaneLibraryLoaded = FALSE;
  }
  return freed;
}

/* The module's start-up and shut-down: bound with the rest of the program. */
static void KorvaneLibraryDefsStart(void) __attribute__((constructor));
static void KorvaneLibraryDefsStop(void) __attribute__((destructor));
// The result is dropped, so a missing library does not stop the program; KorvaneLibraryLoaded then
// stays FALSE.
static void KorvaneLibraryDefsStart(void) { LoadKorvaneLibrary(); }
static void KorvaneLibraryDefsStop(void) { UnloadKorvaneLibrary(); }

#ifdef __cplusplus
}  // namespace KorvaneLibraryDefs
#endif
