#include "freeimage/FreeImageBinding.h"

#include "freeimage/FreeImageLoader.h"
#include "win32/kernel.h"

#include <string>

namespace FreeImageLoader {

TFreeImageEntryPoints FI;

namespace {
HMODULE FreeImageHandle = nullptr;
bool FreeImageLoadedFlag = false;

template <class TEntryPoint>
bool Resolve(TEntryPoint& slot, const char* name) {
  // Through void(*)(), the one function type that converts to any other.
  slot = reinterpret_cast<TEntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(FreeImageHandle, name)));
  return slot != nullptr;
}
}  // namespace

bool LoadFreeImageLibrary(std::u16string_view fileName) {
  FreeImageLoadedFlag = false;
  FI = {};
  const std::u16string name(fileName);
  // No error box for a missing library, and the previous mode back at once.
  const UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  FreeImageHandle = LoadLibraryW(name.c_str());
  SetErrorMode(previousMode);
  if (FreeImageHandle == nullptr) return false;

  // Every lookup is made, also after one has failed.
  bool all = true;
#define KORVANE_RESOLVE_ENTRY_POINT(entry) all = Resolve(FI.entry, #entry) && all;
  KORVANE_FREEIMAGE_ENTRY_POINTS(KORVANE_RESOLVE_ENTRY_POINT)
#undef KORVANE_RESOLVE_ENTRY_POINT

  FreeImageLoadedFlag = all;
  return all;
}

bool UnloadFreeImageLibrary() {
  if (FreeImageHandle == nullptr) return false;
  if (!FreeLibrary(FreeImageHandle)) return false;
  FreeImageLoadedFlag = false;
  // The handle is gone with the library: a second unload must not free
  // whatever reference another user of the library still holds.
  FreeImageHandle = nullptr;
  return true;
}

bool FreeImageLoaded() { return FreeImageLoadedFlag; }

void InitializeFreeImageLoader() { LoadFreeImageLibrary(); }

void FinalizeFreeImageLoader() { UnloadFreeImageLibrary(); }

}  // namespace FreeImageLoader
