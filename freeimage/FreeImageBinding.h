// The FreeImage back end's binding state, shared by the back end's own
// source files only. Written by module start and stop, read without locks.
#pragma once

#include "common/MutexLock.h"
#include "freeimage/FreeImage.h"
#include "vcl/SysUtils.h"
#include "win32/wintypes.h"

#include <memory>
#include <string>
#include <string_view>

namespace FreeImageLoader {

// The four file-name functions are bound by FreeImage's UTF-16 names
// (FreeImage_LoadU, ...) on Windows. Elsewhere those do nothing, and the
// narrow ones, which take UTF-8 there, stand in their places.
#ifdef _WIN32
#define KORVANE_FREEIMAGE_FILE_NAME_SUFFIX "U"
#else
#define KORVANE_FREEIMAGE_FILE_NAME_SUFFIX ""
#endif

// The 29 entry points in the order in which they are resolved, each with the
// suffix of its exported name.
#define KORVANE_FREEIMAGE_ENTRY_POINTS(X)                                  \
  X(FreeImage_GetFileType, KORVANE_FREEIMAGE_FILE_NAME_SUFFIX)             \
  X(FreeImage_GetFIFFromFilename, KORVANE_FREEIMAGE_FILE_NAME_SUFFIX)      \
  X(FreeImage_Load, KORVANE_FREEIMAGE_FILE_NAME_SUFFIX)                    \
  X(FreeImage_GetInfoHeader, "")                                           \
  X(FreeImage_GetInfo, "")                                                 \
  X(FreeImage_GetBPP, "")                                                  \
  X(FreeImage_GetBits, "")                                                 \
  X(FreeImage_Unload, "")                                                  \
  X(FreeImage_Initialise, "")                                              \
  X(FreeImage_DeInitialise, "")                                            \
  X(FreeImage_Save, KORVANE_FREEIMAGE_FILE_NAME_SUFFIX)                    \
  X(FreeImage_Allocate, "")                                                \
  X(FreeImage_GetColorsUsed, "")                                           \
  X(FreeImage_GetHeight, "")                                               \
  X(FreeImage_GetWidth, "")                                                \
  X(FreeImage_Rescale, "")                                                 \
  X(FreeImage_OpenMemory, "")                                              \
  X(FreeImage_CloseMemory, "")                                             \
  X(FreeImage_LoadFromMemory, "")                                          \
  X(FreeImage_GetFileTypeFromMemory, "")                                   \
  X(FreeImage_SaveToMemory, "")                                            \
  X(FreeImage_AcquireMemory, "")                                           \
  X(FreeImage_GetMetadata, "")                                             \
  X(FreeImage_GetTagValue, "")                                             \
  X(FreeImage_ColorQuantize, "")                                           \
  X(FreeImage_ConvertTo24Bits, "")                                         \
  X(FreeImage_ConvertTo32Bits, "")                                         \
  X(FreeImage_AdjustGamma, "")                                             \
  X(FreeImage_GetScanLine, "")

// A file name as the bound file-name entry points take it.
class TFIFileName {
 public:
  explicit TFIFileName(std::u16string_view name)
#ifdef _WIN32
      : name_(name) {
  }
  const FreeImage::FIFileChar* c_str() const { return vcl::PWideChar(name_); }

 private:
  std::u16string name_;
#else
      : name_(vcl::UTF8Encode(name)) {
  }
  const FreeImage::FIFileChar* c_str() const { return name_.c_str(); }

 private:
  std::string name_;
#endif
};

struct TFreeImageEntryPoints {
#define KORVANE_DECLARE_ENTRY_POINT(name, suffix) FreeImage::P##name name = nullptr;
  KORVANE_FREEIMAGE_ENTRY_POINTS(KORVANE_DECLARE_ENTRY_POINT)
#undef KORVANE_DECLARE_ENTRY_POINT
  // Optional, outside the availability rules: the kind of samples a picture
  // has, and the conversions of those a bitmap cannot show as they are
  // (16-bit grey, signed and floating-point grey, floating-point colour).
  // Without them such pictures pass for ordinary bitmaps of their depth.
  FreeImage::PFreeImage_GetImageType FreeImage_GetImageType = nullptr;
  FreeImage::PFreeImage_ConvertTo8Bits FreeImage_ConvertTo8Bits = nullptr;
  FreeImage::PFreeImage_ConvertToStandardType FreeImage_ConvertToStandardType = nullptr;
  FreeImage::PFreeImage_ToneMapping FreeImage_ToneMapping = nullptr;
  // Optional as well: encoding through our own output, which sees every
  // write that fails (FreeImage's own file and memory output let some of
  // its encoders go on as if nothing happened). Without it nothing is saved.
  FreeImage::PFreeImage_SaveToHandle FreeImage_SaveToHandle = nullptr;
  // Optional as well: decoding through our own reading procedures (see
  // FreeImageSource.h); without it files and blocks go to FreeImage's own.
  FreeImage::PFreeImage_LoadFromHandle FreeImage_LoadFromHandle = nullptr;
  // Optional as well: a file's format from its content through the same
  // procedures; without it FreeImage opens the file by name.
  FreeImage::PFreeImage_GetFileTypeFromHandle FreeImage_GetFileTypeFromHandle = nullptr;
  // Optional as well: what header information beyond the size reads
  // (orientation, colour profile, pages) and what file conversion needs
  // (capabilities, turning, compositing, depth changes, metadata). Without
  // them that information is missing and conversion fails cleanly. The
  // rescale of a part and the row pitch let a large rescale run in bands on
  // several threads; without them it is FreeImage_Rescale's single call.
#define KORVANE_FREEIMAGE_OPTIONAL_ENTRY_POINTS(X) \
  X(FreeImage_GetTagType)                         \
  X(FreeImage_GetTagCount)                        \
  X(FreeImage_GetTagLength)                       \
  X(FreeImage_SetTagValue)                        \
  X(FreeImage_SetMetadata)                        \
  X(FreeImage_CloneMetadata)                      \
  X(FreeImage_GetICCProfile)                      \
  X(FreeImage_CreateICCProfile)                   \
  X(FreeImage_DestroyICCProfile)                  \
  X(FreeImage_OpenMultiBitmapFromHandle)          \
  X(FreeImage_GetPageCount)                       \
  X(FreeImage_CloseMultiBitmap)                   \
  X(FreeImage_FIFSupportsWriting)                 \
  X(FreeImage_FIFSupportsExportBPP)               \
  X(FreeImage_FIFSupportsExportType)              \
  X(FreeImage_Rotate)                             \
  X(FreeImage_FlipHorizontal)                     \
  X(FreeImage_FlipVertical)                       \
  X(FreeImage_Composite)                          \
  X(FreeImage_IsTransparent)                      \
  X(FreeImage_GetColorType)                       \
  X(FreeImage_ConvertToGreyscale)                 \
  X(FreeImage_Threshold)                          \
  X(FreeImage_RescaleRect)                        \
  X(FreeImage_GetPitch)
#define KORVANE_DECLARE_OPTIONAL_ENTRY_POINT(name) FreeImage::P##name name = nullptr;
  KORVANE_FREEIMAGE_OPTIONAL_ENTRY_POINTS(KORVANE_DECLARE_OPTIONAL_ENTRY_POINT)
#undef KORVANE_DECLARE_OPTIONAL_ENTRY_POINT
};

// The resolved entry points; only called while FreeImageLoaded() is true.
extern TFreeImageEntryPoints FI;

// Held around FreeImage's work on the formats it reads and writes through
// libtiff (TIFF, G3 fax): the libtiff it uses may be shared with other parts
// of the process that point its message handlers at their own context for a
// while; they take the same named mutex.
class TLibTiffLock {
 public:
  explicit TLibTiffLock(int format);

 private:
  MutexLock lock_;
};

// Releases a FreeImage image when it goes out of scope.
struct FIBitmapDeleter {
  void operator()(FreeImage::FIBITMAP* dib) const noexcept {
    if (dib != nullptr) FI.FreeImage_Unload(dib);
  }
};
using TFIBitmapPtr = std::unique_ptr<FreeImage::FIBITMAP, FIBitmapDeleter>;

// Closes a FreeImage memory stream when it goes out of scope.
struct FIMemoryDeleter {
  void operator()(FreeImage::FIMEMORY* stream) const noexcept {
    if (stream != nullptr) FI.FreeImage_CloseMemory(stream);
  }
};
using TFIMemoryPtr = std::unique_ptr<FreeImage::FIMEMORY, FIMemoryDeleter>;

}  // namespace FreeImageLoader
