// The LibRaw back end's binding: LibRaw loaded by file name at run time and
// its entry points resolved, each on its own.
#include "libraw/LibRawBinding.h"

#include "libraw/LibRawLoader.h"
#include "vcl/SysUtils.h"
#include "win32/kernel.h"

#include <libraw/libraw_version.h>

#include <string>

namespace LibRawLoader {

namespace {

HMODULE LibRawHandle = nullptr;
TLibRawEntryPoints LR;

template <class TEntryPoint>
void Resolve(TEntryPoint& slot, const char* name) {
  // Through void(*)(), the one function type that converts to any other.
  slot = reinterpret_cast<TEntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(LibRawHandle, name)));
}

}  // namespace

std::u16string LibRawLibraryName() {
#ifdef _WIN32
  return u"libraw.dll";
#else
#define KORVANE_TEXT(x) #x
#define KORVANE_EXPAND_TEXT(x) KORVANE_TEXT(x)
  return u"libraw_r.so." KORVANE_EXPAND_TEXT(LIBRAW_SHLIB_CURRENT);
#undef KORVANE_EXPAND_TEXT
#undef KORVANE_TEXT
#endif
}

bool LoadLibRawLibrary() { return LoadLibRawLibrary(LibRawLibraryName()); }

bool LoadLibRawLibrary(std::u16string_view fileName) {
  LR = {};
  const std::u16string name(fileName);
  LibRawHandle = KorvaneLoadLibraryOutsideCurrentFolder(vcl::PWideChar(name));
  if (LibRawHandle == nullptr) return false;
  // A missing export leaves its pointer null; the others are still resolved.
#define KORVANE_RESOLVE_ENTRY_POINT(entry) Resolve(LR.entry, #entry);
  KORVANE_LIBRAW_ENTRY_POINTS(KORVANE_RESOLVE_ENTRY_POINT)
#undef KORVANE_RESOLVE_ENTRY_POINT
  Resolve(LR.libraw_recycle, "libraw_recycle");
  Resolve(LR.libraw_unpack_thumb, "libraw_unpack_thumb");
  Resolve(LR.libraw_dcraw_make_mem_thumb, "libraw_dcraw_make_mem_thumb");
  return true;
}

bool UnloadLibRawLibrary() {
  if (LibRawHandle == nullptr) return false;
  if (!FreeLibrary(LibRawHandle)) return false;
  // The entry points went with the library: a later call must find LibRaw
  // unavailable instead of calling into unmapped code.
  LibRawHandle = nullptr;
  LR = {};
  return true;
}

bool LibRawLoaded() { return LibRawHandle != nullptr; }

const TLibRawEntryPoints& LibRawEntryPoints() { return LR; }

void InitializeLibRawLoader() { LoadLibRawLibrary(); }

void FinalizeLibRawLoader() { UnloadLibRawLibrary(); }

}  // namespace LibRawLoader
