#include "freeimage/FreeImageBinding.h"

#include "common/LibTiffMutex.h"
#include "freeimage/FreeImageLoader.h"
#include "win32/kernel.h"

#include <cstdarg>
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

// FreeImage reads TIFF through libtiff, whose process-wide message handlers
// print every warning and error to standard error; FreeImage installs none of
// its own. Without handlers libtiff drops the messages, and a damaged file
// still fails through its return values. The two setters are found among
// FreeImage's own dependencies; without them nothing is quieted, and the
// availability of FreeImage does not depend on them.
using TTIFFHandler = void (*)(const char* module, const char* format, va_list arguments);
using TTIFFSetHandler = TTIFFHandler (*)(TTIFFHandler handler);

struct TTIFFMessages {
  TTIFFSetHandler SetWarningHandler = nullptr;
  TTIFFSetHandler SetErrorHandler = nullptr;
  TTIFFHandler PreviousWarningHandler = nullptr;
  TTIFFHandler PreviousErrorHandler = nullptr;
  bool Quiet = false;
};
TTIFFMessages TIFFMessages;

void QuietTIFFMessages() {
  if (TIFFMessages.Quiet) return;
  Resolve(TIFFMessages.SetWarningHandler, "TIFFSetWarningHandler");
  Resolve(TIFFMessages.SetErrorHandler, "TIFFSetErrorHandler");
  if (TIFFMessages.SetWarningHandler == nullptr || TIFFMessages.SetErrorHandler == nullptr) return;
  TIFFMessages.PreviousWarningHandler = TIFFMessages.SetWarningHandler(nullptr);
  TIFFMessages.PreviousErrorHandler = TIFFMessages.SetErrorHandler(nullptr);
  TIFFMessages.Quiet = true;
}

// Before FreeImage (and with it perhaps libtiff) goes.
void RestoreTIFFMessages() {
  if (!TIFFMessages.Quiet) return;
  TIFFMessages.SetWarningHandler(TIFFMessages.PreviousWarningHandler);
  TIFFMessages.SetErrorHandler(TIFFMessages.PreviousErrorHandler);
  TIFFMessages = {};
}

// The libtiff mutex for the formats FreeImage handles through libtiff, null
// for the others. FreeImage.dll carries its own libtiff, which nothing else in
// the process shares: on Windows there is none to take.
HANDLE LibTiffMutexFor([[maybe_unused]] int format) {
#ifdef _WIN32
  return nullptr;
#else
  if (format != FreeImage::FIF_TIFF && format != FreeImage::FIF_FAXG3) return nullptr;
  static const HANDLE mutex = CreateMutexW(nullptr, FALSE, KORVANE_LIBTIFF_MUTEX);
  return mutex;
#endif
}
}  // namespace

bool LoadFreeImageLibrary(std::u16string_view fileName) {
  FreeImageLoadedFlag = false;
  FI = {};
  const std::u16string name(fileName);
  // No error box for a missing library, and the previous mode back at once.
  const UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  FreeImageHandle = KorvaneLoadLibraryOutsideCurrentFolder(vcl::PWideChar(name));
  SetErrorMode(previousMode);
  if (FreeImageHandle == nullptr) return false;

  // Every lookup is made, also after one has failed.
  bool all = true;
#define KORVANE_RESOLVE_ENTRY_POINT(entry, suffix) all = Resolve(FI.entry, #entry suffix) && all;
  KORVANE_FREEIMAGE_ENTRY_POINTS(KORVANE_RESOLVE_ENTRY_POINT)
#undef KORVANE_RESOLVE_ENTRY_POINT
  Resolve(FI.FreeImage_GetImageType, "FreeImage_GetImageType");
  Resolve(FI.FreeImage_ConvertTo8Bits, "FreeImage_ConvertTo8Bits");
  Resolve(FI.FreeImage_ConvertToStandardType, "FreeImage_ConvertToStandardType");
  Resolve(FI.FreeImage_ToneMapping, "FreeImage_ToneMapping");
  Resolve(FI.FreeImage_SaveToHandle, "FreeImage_SaveToHandle");
  Resolve(FI.FreeImage_LoadFromHandle, "FreeImage_LoadFromHandle");
  Resolve(FI.FreeImage_GetFileTypeFromHandle, "FreeImage_GetFileTypeFromHandle");
#define KORVANE_RESOLVE_OPTIONAL_ENTRY_POINT(entry) Resolve(FI.entry, #entry);
  KORVANE_FREEIMAGE_OPTIONAL_ENTRY_POINTS(KORVANE_RESOLVE_OPTIONAL_ENTRY_POINT)
#undef KORVANE_RESOLVE_OPTIONAL_ENTRY_POINT

  FreeImageLoadedFlag = all;
  if (all) QuietTIFFMessages();
  return all;
}

bool UnloadFreeImageLibrary() {
  if (FreeImageHandle == nullptr) return false;
  RestoreTIFFMessages();
  if (!FreeLibrary(FreeImageHandle)) return false;
  FreeImageLoadedFlag = false;
  // The handle is gone with the library: a second unload must not free
  // whatever reference another user of the library still holds.
  FreeImageHandle = nullptr;
  return true;
}

bool FreeImageLoaded() { return FreeImageLoadedFlag; }

TLibTiffLock::TLibTiffLock(int format) : lock_(LibTiffMutexFor(format)) {}

void InitializeFreeImageLoader() { LoadFreeImageLibrary(); }

void FinalizeFreeImageLoader() { UnloadFreeImageLibrary(); }

}  // namespace FreeImageLoader
