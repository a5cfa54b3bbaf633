// The FreeImage back end: run-time binding of FreeImage, format detection and
// names, decoding into bitmaps, rescaling, encoding and file conversion.
#pragma once

#include "freeimage/FreeImage.h"
#include "vcl/Graphics.h"
#include "win32/gdi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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

// FreeImage_Rescale's result, bit for bit (pixels, metadata, resolution),
// made in bands on up to eight threads when Dib is a 24- or 32-bit bitmap of
// a quarter of a million pixels or more that shrinks in width and changes
// in height.
// Null when FreeImage cannot rescale. Never raises.
FreeImage::FIBITMAP* FIRescale(FreeImage::FIBITMAP* Dib, int Width, int Height, int Filter);
// The banded rescale in `Bands` bands per pass (threads), whatever the
// picture's size; null where banding would not be FreeImage_Rescale's result
// (another kind of picture, enlarging in width, the height kept), without
// the optional entry points it needs, or when any step fails.
FreeImage::FIBITMAP* FIRescaleInBands(FreeImage::FIBITMAP* Dib, int Width, int Height, int Filter, unsigned Bands);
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
// Where a finished encoded file goes, whole: the platform's writer for a
// named file (FIFileSink), or memory another process reads. False when it
// could not be stored.
using TEncodedSink = std::function<bool(std::span<const std::byte>)>;
// The platform's writer (temporary file beside the target, flushed, renamed);
// the name must outlive the sink.
TEncodedSink FIFileSink(std::u16string_view FileName);

// Decode, adapt the depth, fit and encode, all inside FreeImage.
bool FILoadRescaleSave(std::u16string_view SourceFileName, std::u16string_view DestFileName, int Format, int Flags,
                       int Width, int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int BitDepth);
// The same for a file open for reading (vcl::OpenFileToRead), read through
// its handle alone, the encoded file handed to the sink.
bool FILoadRescaleEncode(HANDLE File, std::u16string_view SourceFileName, const TEncodedSink& Sink, int Format,
                         int Flags, int Width, int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller,
                         int BitDepth);

// --- Header details --------------------------------------------------------

// What a header tells beyond size and depth.
struct TFIDetails {
  int Orientation = 0;  // EXIF orientation 1..8; 0 when the file has none
  bool HasICCProfile = false;
  std::u16string ICCDescription;  // the profile's 'desc' text; empty when none
  int Pages = 1;                  // pages or frames
};
// FIImageInfo's answer for a file open for reading, read through its handle
// alone, with the same rules; the details too when Details is given.
bool FIImageInfoFromHandle(HANDLE File, std::u16string_view FileName, int& Format, int& Width, int& Height,
                           int& BitDepth, TFIDetails* Details = nullptr);
// The description of an ICC profile ('desc' of v2 profiles, 'mluc' of v4,
// plain 'text'); empty when the profile has none or is damaged. Reads only
// within the bytes given.
std::u16string FIICCDescription(std::span<const std::byte> Profile);
// An EXIF block (as JPEG's APP1 holds it, "Exif\0\0" and a TIFF structure)
// whose orientation entries are set to 1 (as stored), in place. False when
// the block is no EXIF block or is damaged; nothing outside it is touched.
bool FIResetExifOrientation(std::span<std::byte> Exif);

// --- File conversion ---------------------------------------------------------

// What a conversion is asked to do.
struct TFIConvertOptions {
  int Format = FreeImage::FIF_UNKNOWN;  // the format to write
  int Flags = 0;                        // FreeImage's save flags for it
  int Width = 0;                        // box the picture as shown is fitted into; 0 in either for none
  int Height = 0;
  int Filter = FreeImage::FILTER_LANCZOS3;
  bool OnlyShrink = false;             // never enlarge a picture smaller than the box
  bool FollowOrientation = true;       // turn by the EXIF orientation
  bool KeepMetadata = false;           // carry the ICC profile and EXIF (orientation reset)
  std::int32_t Background = -1;        // COLORREF under alpha for formats without it; -1 none
};

// What a conversion found and made.
struct TFIConvertOutcome {
  int OriginalWidth = 0;  // the source as stored
  int OriginalHeight = 0;
  int Format = FreeImage::FIF_UNKNOWN;  // the source's format, when FreeImage read it
  int OutputWidth = 0;
  int OutputHeight = 0;
};

// Each hands the encoded file to the sink.
// A file FreeImage reads, open for reading (vcl::OpenFileToRead) and read
// through its handle alone: its own orientation and metadata.
bool FIConvertFile(HANDLE File, std::u16string_view SourceFileName, const TEncodedSink& Sink,
                   const TFIConvertOptions& Options, TFIConvertOutcome& Outcome);
// Encoded data (a camera's embedded preview), turned by Orientation (1..8,
// 0 for none) instead of any of its own; no metadata carried.
bool FIConvertMemory(const void* Data, std::uint64_t Size, int Orientation, const TEncodedSink& Sink,
                     const TFIConvertOptions& Options, TFIConvertOutcome& Outcome);
// A finished bitmap another back end decoded, turned by Orientation (0 for
// none). Premultiplied says a 32-bit bitmap's colours are premultiplied.
bool FIConvertBitmap(HBITMAP Handle, bool Premultiplied, int Orientation, const TEncodedSink& Sink,
                     const TFIConvertOptions& Options, TFIConvertOutcome& Outcome);
// Whether FIConvert... can write the format for an ordinary picture: FreeImage
// has an encoder for it at a depth the conversion produces.
bool FICanWrite(int Format);

}  // namespace FreeImageLoader
