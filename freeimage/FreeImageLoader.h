// The FreeImage back end: run-time binding of FreeImage, format detection and
// names, decoding into bitmaps, rescaling, encoding and file conversion.
#pragma once

#include "freeimage/FreeImage.h"
#include "vcl/Graphics.h"
#include "win32/gdi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace FreeImageLoader {

// The library's file name; the system's library search locates it.
#ifdef _WIN32
inline constexpr std::u16string_view FreeImageLibraryName = u"FreeImage.dll";
#else
inline constexpr std::u16string_view FreeImageLibraryName = u"libfreeimage.so.3";
#endif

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

// --- Decoding -------------------------------------------------------------
// Sizes are pixels, Filter a FREE_IMAGE_FILTER code. Out parameters are
// written only where the routine's rules say so.

// The fit rule: Dib itself, or a new image rescaled to the fitted size (Dib
// then released when UnloadSource is true).
FreeImage::FIBITMAP* FIFitRescale(FreeImage::FIBITMAP* Dib, int Width, int Height, int Filter, bool KeepAspectRatio,
                                  bool DontResizeSmaller, bool UnloadSource);
// Puts a FreeImage image into the bitmap: 32-bit images as pf32bit with
// straight alpha, other depths as a device-dependent bitmap. Never releases
// Dib.
bool FIBitmapToBitmap(FreeImage::FIBITMAP* Dib, vcl::TBitmap& Bitmap);
// File to bitmap, fitted to Width x Height when both are non-zero.
bool FILoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int Width, int Height, int Filter,
                 int& OriginalWidth, int& OriginalHeight, bool KeepAspectRatio, bool DontResizeSmaller, int& Format,
                 int& OriginalBitDepth, int JPEGReducedMaxWidth);
// The same for a file the caller opened for reading (vcl::OpenFileToRead),
// read through its handle alone; the name serves the name rules.
bool FILoadImageFromHandle(HANDLE File, std::u16string_view FileName, vcl::TBitmap& Bitmap, int Width, int Height,
                           int Filter, int& OriginalWidth, int& OriginalHeight, bool KeepAspectRatio,
                           bool DontResizeSmaller, int& Format, int& OriginalBitDepth, int JPEGReducedMaxWidth);
// The same by name; a null Bitmap receives a new TBitmap once the image
// decoded, and stays null otherwise.
bool FILoadImage(std::u16string_view FileName, std::unique_ptr<vcl::TBitmap>& Bitmap, int Width, int Height,
                 int Filter, int& OriginalWidth, int& OriginalHeight, bool KeepAspectRatio, bool DontResizeSmaller,
                 int& Format, int& OriginalBitDepth, int JPEGReducedMaxWidth);
// Memory block to bitmap; the block is read in place. Note the order of the
// out parameters, which differs from FILoadImage.
bool FILoadImageFromMemory(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, int Width, int Height,
                           int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int& OriginalWidth,
                           int& OriginalHeight, int& OriginalBitDepth, int& Format, int JPEGReducedMaxWidth);
bool FILoadImageFromMemory(const void* Data, std::uint64_t Size, std::unique_ptr<vcl::TBitmap>& Bitmap, int Width,
                           int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int& OriginalWidth,
                           int& OriginalHeight, int& OriginalBitDepth, int& Format, int JPEGReducedMaxWidth);

// --- Capture and rescaling of finished bitmaps ------------------------------

// A new FreeImage image (the caller releases it) holding a copy of a GDI
// bitmap in its own width, height and depth; null on failure.
FreeImage::FIBITMAP* FIBitmapFromHandle(HBITMAP Handle);
// Rescales the bitmap in place by the fit rule; true when it was rescaled.
bool FIRescaleBitmap(vcl::TBitmap& Bitmap, int Width, int Height, int Filter, bool KeepAspectRatio,
                     bool DontResizeSmaller);

// --- Encoding, header information, file to file -----------------------------

// Writes a GDI bitmap in the given FreeImage format. Premultiplied says that
// a 32-bit bitmap's colours are premultiplied by its alpha: they are written
// straight, as the formats keep them.
bool FISaveImage(HBITMAP Handle, std::u16string_view FileName, int Format, int Flags, bool Save24Bit,
                 bool Premultiplied = false);
// Format, size and depth from the header where the plug-in can; outputs are
// -1, 0, 0, 0 first.
bool FIImageInfo(std::u16string_view FileName, int& Format, int& Width, int& Height, int& BitDepth);
bool FIImageInfoFromHandle(HANDLE File, std::u16string_view FileName, int& Format, int& Width, int& Height,
                           int& BitDepth);
// Decode, adapt the depth, fit and encode, all inside FreeImage.
bool FILoadRescaleSave(std::u16string_view SourceFileName, std::u16string_view DestFileName, int Format, int Flags,
                       int Width, int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int BitDepth);

}  // namespace FreeImageLoader
