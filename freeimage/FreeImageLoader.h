// The FreeImage back end: run-time binding of FreeImage, format detection and
// names, decoding into bitmaps, rescaling, encoding and file conversion.
#pragma once

#include "freeimage/FreeImage.h"

#include <string>
#include <string_view>

namespace FreeImageLoader {

// The library's file name; the system's library search locates it.
inline constexpr std::u16string_view FreeImageLibraryName = u"libfreeimage.so.3";

// Loads FreeImage and resolves its 29 entry points; true exactly when the
// library was found and every entry point resolved, which also makes the back
// end available. Tests may name another file.
bool LoadFreeImageLibrary(std::u16string_view fileName = FreeImageLibraryName);
// Frees the library; false when none is loaded or freeing failed.
bool UnloadFreeImageLibrary();
// Whether FreeImage may be called at all.
bool FreeImageLoaded();

// Module start and stop, called once each by the programs in module order.
void InitializeFreeImageLoader();
void FinalizeFreeImageLoader();

// The FreeImage format code with which a file is to be loaded, by content,
// then by name, then by a short table of extensions; -1 when the back end is
// unavailable, the file is refused (icons, animated cursors, camera RAW) or
// nothing identifies it. Never raises.
int FIGetFileType(std::u16string_view fileName);
// The descriptive text of a format code; "Unknown picture format" outside
// 0..36. Needs no library.
std::u16string FIFormatName(int format);

}  // namespace FreeImageLoader
