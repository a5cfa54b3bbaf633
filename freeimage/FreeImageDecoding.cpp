// Decoding through FreeImage into bitmaps: the fit rule, the conversion of a
// FreeImage image into a TBitmap, and loading from a file or a memory block.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include "freeimage/FitRule.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageMetadata.h"
#include "freeimage/FreeImageSource.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

// JPEGs always decode accurately; a size hint goes into the upper 16 bits,
// where FreeImage's JPEG decoder reads a requested size. Unsigned 32-bit
// arithmetic keeps every hint (negative, or 32768 and above) defined; the
// result is the same bit pattern as an int.
int LoadFlags(int format, int JPEGReducedMaxWidth) {
  if (format != FIF_JPEG) return 0;
  const std::uint32_t flags =
      (static_cast<std::uint32_t>(JPEGReducedMaxWidth) << 16) | static_cast<std::uint32_t>(JPEG_ACCURATE);
  return static_cast<int>(flags);
}

// What both load routines do once the format is known: decode, report the
// original size and depth, fit, and convert into the bitmap. `decode` gives
// the new image (or null) for the load flags; `target` gives the bitmap to
// fill, created on demand.
bool DecodeIntoBitmap(int format, const std::function<FIBITMAP*(int)>& decode,
                      const std::function<vcl::TBitmap&()>& target, int Width, int Height, int Filter,
                      bool KeepAspectRatio, bool DontResizeSmaller, int& OriginalWidth, int& OriginalHeight,
                      int& OriginalBitDepth, int JPEGReducedMaxWidth) {
  TFIBitmapPtr image;
  try {
    const TLibTiffLock libtiff(format);
    image.reset(decode(LoadFlags(format, JPEGReducedMaxWidth)));
  } catch (...) {
    return false;  // a decoder that raises produced no image
  }
  if (image == nullptr) return false;
  // A size no picture can have comes from a damaged header.
  if (!vcl::BitmapCanHold(FI.FreeImage_GetWidth(image.get()), FI.FreeImage_GetHeight(image.get()), 1)) return false;

  bool result = false;
  try {
    OriginalWidth = static_cast<int>(FI.FreeImage_GetWidth(image.get()));
    OriginalHeight = static_cast<int>(FI.FreeImage_GetHeight(image.get()));
    if (format == FIF_JPEG && JPEGReducedMaxWidth != 0) {
      // The decoder may have scaled down; it then notes the file's own size
      // in the metadata. Without the note nothing was scaled, and the
      // decoded size is the file's.
      const int width = FICommentInteger(image.get(), "OriginalJPEGWidth");
      const int height = FICommentInteger(image.get(), "OriginalJPEGHeight");
      if (width > 0 && height > 0) {
        OriginalWidth = width;
        OriginalHeight = height;
      }
    }
    OriginalBitDepth = static_cast<int>(FI.FreeImage_GetBPP(image.get()));

    if (Width != 0 && Height != 0) {
      // The decoded image is released as soon as a rescaled one exists, and
      // is never left unowned in between.
      FIBITMAP* fitted =
          FIFitRescale(image.get(), Width, Height, Filter, KeepAspectRatio, DontResizeSmaller, false);
      if (fitted != image.get()) image.reset(fitted);
    }
    result = FIBitmapToBitmap(image.get(), target());
  } catch (...) {
    // Dropped: the result is what the conversion produced, if it finished.
  }
  return result;
}

bool LoadFile(TFISource& source, const std::function<vcl::TBitmap&()>& target, int Width, int Height, int Filter,
              int& OriginalWidth, int& OriginalHeight, bool KeepAspectRatio, bool DontResizeSmaller, int& Format,
              int& OriginalBitDepth, int JPEGReducedMaxWidth) {
  if (!FreeImageLoaded()) return false;
  Format = FIGetFileType(source);
  const int format = Format;
  const auto decode = [&](int flags) { return FILoadFromSource(format, source, flags); };
  return DecodeIntoBitmap(format, decode, target, Width, Height, Filter, KeepAspectRatio, DontResizeSmaller,
                          OriginalWidth, OriginalHeight, OriginalBitDepth, JPEGReducedMaxWidth);
}

bool LoadMemory(const void* Data, std::uint64_t Size, const std::function<vcl::TBitmap&()>& target, int Width,
                int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int& OriginalWidth,
                int& OriginalHeight, int& OriginalBitDepth, int& Format, int JPEGReducedMaxWidth) {
  if (!FreeImageLoaded()) return false;
  // FreeImage takes a 32-bit length; a larger block is refused rather than
  // cut short.
  if (Size > 0xFFFFFFFFu) {
    Format = FIF_UNKNOWN;
    return false;
  }
  // The stream reads the caller's block in place; FreeImage never writes to
  // a stream opened over existing data.
  TFIMemoryPtr stream(FI.FreeImage_OpenMemory(static_cast<BYTE*>(const_cast<void*>(Data)), static_cast<DWORD>(Size)));
  if (stream == nullptr) {
    Format = FIF_UNKNOWN;
    return false;
  }
  // The content alone decides. Camera RAW belongs to the LibRaw back end here
  // as for files: FreeImage's own RAW decoder, an older LibRaw with its
  // default handlers, prints damaged data to standard error.
  Format = FI.FreeImage_GetFileTypeFromMemory(stream.get(), 0);
  if (Format == FIF_RAW) Format = FIF_UNKNOWN;
  const int format = Format;
  TFISource source(Data, Size);
  const auto decode = [&](int flags) { return FILoadFromSource(format, source, flags); };
  // Every image is released inside, before the stream closes.
  return DecodeIntoBitmap(format, decode, target, Width, Height, Filter, KeepAspectRatio, DontResizeSmaller,
                          OriginalWidth, OriginalHeight, OriginalBitDepth, JPEGReducedMaxWidth);
}

// Hands out the caller's bitmap, creating it on first use.
std::function<vcl::TBitmap&()> CreateOnDemand(std::unique_ptr<vcl::TBitmap>& Bitmap) {
  return [&Bitmap]() -> vcl::TBitmap& {
    if (Bitmap == nullptr) Bitmap = std::make_unique<vcl::TBitmap>();
    return *Bitmap;
  };
}

std::function<vcl::TBitmap&()> Existing(vcl::TBitmap& Bitmap) {
  return [&Bitmap]() -> vcl::TBitmap& { return Bitmap; };
}

}  // namespace

FIBITMAP* FIFitRescale(FIBITMAP* Dib, int Width, int Height, int Filter, bool KeepAspectRatio,
                       bool DontResizeSmaller, bool UnloadSource) {
  if (Dib == nullptr || !FreeImageLoaded() || Width == 0 || Height == 0) return Dib;
  const unsigned w = FI.FreeImage_GetWidth(Dib);
  const unsigned h = FI.FreeImage_GetHeight(Dib);
  const TFitSize fit = FitRule(w, h, Width, Height, KeepAspectRatio, DontResizeSmaller);
  // A target FreeImage cannot produce (zero or negative) keeps the image, as
  // a failed rescale would.
  if (!fit.Valid) return Dib;
  if (static_cast<unsigned>(fit.Width) == w && static_cast<unsigned>(fit.Height) == h) return Dib;
  FIBITMAP* rescaled = FIRescale(Dib, fit.Width, fit.Height, Filter);
  if (rescaled == nullptr) return Dib;
  if (UnloadSource) FI.FreeImage_Unload(Dib);
  return rescaled;
}

namespace {

// Whether the samples are other than a bitmap's (8 bits or less per channel)
// or 16-bit colour, which the 32-bit conversion takes: 16-bit grey would pass
// for 5-5-5 colour and floating-point grey for 32-bit colour with alpha.
bool BitmapCannotShow(FREE_IMAGE_TYPE type) {
  return type != FIT_BITMAP && type != FIT_RGB16 && type != FIT_RGBA16;
}

// 16-bit grey keeps its upper bytes, floating-point colour is tone mapped,
// the other grey kinds are stretched over their range into 8-bit grey. Null
// when FreeImage cannot convert the samples.
FIBITMAP* ToBitmapSamples(FIBITMAP* Dib, FREE_IMAGE_TYPE type) {
  switch (type) {
    case FIT_UINT16:
      return FI.FreeImage_ConvertTo8Bits != nullptr ? FI.FreeImage_ConvertTo8Bits(Dib) : nullptr;
    case FIT_RGBF:
    case FIT_RGBAF:
      return FI.FreeImage_ToneMapping != nullptr ? FI.FreeImage_ToneMapping(Dib, FITMO_DRAGO03, 0, 0) : nullptr;
    default:
      return FI.FreeImage_ConvertToStandardType != nullptr ? FI.FreeImage_ConvertToStandardType(Dib, TRUE) : nullptr;
  }
}

}  // namespace

bool FIBitmapToBitmap(FIBITMAP* Dib, vcl::TBitmap& Bitmap) {
  if (Dib == nullptr || !FreeImageLoaded()) return false;
  TFIBitmapPtr converted;
  FIBITMAP* image = Dib;
  // Without the type query every picture counts as a bitmap, as before.
  const FREE_IMAGE_TYPE type = FI.FreeImage_GetImageType != nullptr ? FI.FreeImage_GetImageType(Dib) : FIT_BITMAP;
  if (BitmapCannotShow(type)) {
    converted.reset(ToBitmapSamples(Dib, type));
    if (converted == nullptr) return false;
    image = converted.get();
  }
  // 16 bits per channel go through 32 bits.
  if (FI.FreeImage_GetBPP(image) > 32) {
    converted.reset(FI.FreeImage_ConvertTo32Bits(image));
    if (converted == nullptr) return false;
    image = converted.get();
  }
  BITMAPINFOHEADER* header = FI.FreeImage_GetInfoHeader(image);
  BITMAPINFO* info = FI.FreeImage_GetInfo(image);

  if (FI.FreeImage_GetBPP(image) == 32) {
    const vcl::TCanvasLock lock(Bitmap.Canvas());
    const int width = static_cast<int>(FI.FreeImage_GetWidth(image));
    const int height = static_cast<int>(FI.FreeImage_GetHeight(image));
    // Format and flags first, so that no pixel is written twice.
    Bitmap.SetSize(width, height);
    Bitmap.SetPixelFormat(vcl::pf32bit);
    Bitmap.SetTransparent(true);
    Bitmap.SetAlphaFormat(vcl::afDefined);
    // FreeImage's rows run bottom to top, w x 4 bytes each, straight alpha;
    // one copy per row, unchanged.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const BYTE* source = FI.FreeImage_GetBits(image);
    for (int i = 0; i < height; ++i)
      std::memcpy(Bitmap.ScanLine(height - 1 - i), source + static_cast<std::size_t>(i) * rowBytes, rowBytes);
  } else {
    // A device-dependent bitmap in the screen's format, made by GDI from
    // FreeImage's header, palette and pixels.
    Bitmap.Assign(nullptr);
    const vcl::TScreenDC dc;
    const vcl::TCanvasLock lock(Bitmap.Canvas());
    Bitmap.SetHandle(CreateDIBitmap(dc, header, CBM_INIT, FI.FreeImage_GetBits(image), info, DIB_RGB_COLORS));
  }
  return !Bitmap.Empty();
}

bool FILoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int Width, int Height, int Filter,
                 int& OriginalWidth, int& OriginalHeight, bool KeepAspectRatio, bool DontResizeSmaller, int& Format,
                 int& OriginalBitDepth, int JPEGReducedMaxWidth) {
  if (!FreeImageLoaded()) return false;
  TFISource source(FileName);
  return LoadFile(source, Existing(Bitmap), Width, Height, Filter, OriginalWidth, OriginalHeight, KeepAspectRatio,
                  DontResizeSmaller, Format, OriginalBitDepth, JPEGReducedMaxWidth);
}

bool FILoadImageFromHandle(HANDLE File, std::u16string_view FileName, vcl::TBitmap& Bitmap, int Width, int Height,
                           int Filter, int& OriginalWidth, int& OriginalHeight, bool KeepAspectRatio,
                           bool DontResizeSmaller, int& Format, int& OriginalBitDepth, int JPEGReducedMaxWidth) {
  if (!FreeImageLoaded()) return false;
  TFISource source(File, FileName);
  return LoadFile(source, Existing(Bitmap), Width, Height, Filter, OriginalWidth, OriginalHeight, KeepAspectRatio,
                  DontResizeSmaller, Format, OriginalBitDepth, JPEGReducedMaxWidth);
}

bool FILoadImage(std::u16string_view FileName, std::unique_ptr<vcl::TBitmap>& Bitmap, int Width, int Height,
                 int Filter, int& OriginalWidth, int& OriginalHeight, bool KeepAspectRatio, bool DontResizeSmaller,
                 int& Format, int& OriginalBitDepth, int JPEGReducedMaxWidth) {
  if (!FreeImageLoaded()) return false;
  TFISource source(FileName);
  return LoadFile(source, CreateOnDemand(Bitmap), Width, Height, Filter, OriginalWidth, OriginalHeight,
                  KeepAspectRatio, DontResizeSmaller, Format, OriginalBitDepth, JPEGReducedMaxWidth);
}

bool FILoadImageFromMemory(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, int Width, int Height,
                           int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int& OriginalWidth,
                           int& OriginalHeight, int& OriginalBitDepth, int& Format, int JPEGReducedMaxWidth) {
  return LoadMemory(Data, Size, Existing(Bitmap), Width, Height, Filter, KeepAspectRatio, DontResizeSmaller,
                    OriginalWidth, OriginalHeight, OriginalBitDepth, Format, JPEGReducedMaxWidth);
}

bool FILoadImageFromMemory(const void* Data, std::uint64_t Size, std::unique_ptr<vcl::TBitmap>& Bitmap, int Width,
                           int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int& OriginalWidth,
                           int& OriginalHeight, int& OriginalBitDepth, int& Format, int JPEGReducedMaxWidth) {
  return LoadMemory(Data, Size, CreateOnDemand(Bitmap), Width, Height, Filter, KeepAspectRatio, DontResizeSmaller,
                    OriginalWidth, OriginalHeight, OriginalBitDepth, Format, JPEGReducedMaxWidth);
}

}  // namespace FreeImageLoader
