// File conversion inside FreeImage for the whole thumbnail and convert chain:
// the picture turned the way it is shown, fitted into a box, put over a
// background where the output has no alpha, brought to a depth the encoder
// takes, its metadata carried or dropped, and encoded for a sink (the safe
// file writer, or a worker's output region).
#include <algorithm>
#include <array>
#include <cstdint>

#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageEncoder.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageMetadata.h"
#include "freeimage/FreeImageSource.h"
#include "vcl/Graphics.h"

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

bool ConversionAvailable() {
  return FreeImageLoaded() && FI.FreeImage_ConvertTo8Bits != nullptr && FI.FreeImage_FIFSupportsWriting != nullptr &&
         FI.FreeImage_FIFSupportsExportBPP != nullptr && FI.FreeImage_FIFSupportsExportType != nullptr &&
         FI.FreeImage_Rotate != nullptr && FI.FreeImage_FlipHorizontal != nullptr &&
         FI.FreeImage_FlipVertical != nullptr && FI.FreeImage_Composite != nullptr &&
         FI.FreeImage_IsTransparent != nullptr && FI.FreeImage_GetColorType != nullptr &&
         FI.FreeImage_ConvertToGreyscale != nullptr && FI.FreeImage_Threshold != nullptr &&
         FI.FreeImage_GetImageType != nullptr && FI.FreeImage_SaveToHandle != nullptr;
}

// Replaces the image by a converted one; false, with no image left, when the
// conversion gave nothing. Conversions that work in place give the image
// itself back.
bool Replace(TFIBitmapPtr& image, FIBITMAP* converted) {
  if (converted != image.get()) image.reset(converted);
  return converted != nullptr;
}

// Where the box's sides go: the picture as shown, so a picture turned a
// quarter is fitted into the box turned the same way before it is turned.
bool QuarterTurn(int orientation) { return orientation >= 5 && orientation <= 8; }

// Samples other than 8-bit ones (16-bit and floating point) for a format that
// cannot hold them: 16-bit colour to 24 or 32 bits, floating-point colour
// tone mapped, the grey kinds to 8-bit grey.
bool StandardSamples(TFIBitmapPtr& image, int format) {
  const FREE_IMAGE_TYPE type = FI.FreeImage_GetImageType(image.get());
  if (type == FIT_BITMAP || FI.FreeImage_FIFSupportsExportType(format, type)) return true;
  switch (type) {
    case FIT_RGB16:
      return Replace(image, FI.FreeImage_ConvertTo24Bits(image.get()));
    case FIT_RGBA16:
      return Replace(image, FI.FreeImage_ConvertTo32Bits(image.get()));
    case FIT_UINT16:
      return Replace(image, FI.FreeImage_ConvertTo8Bits(image.get()));
    case FIT_RGBF:
    case FIT_RGBAF:
      return FI.FreeImage_ToneMapping != nullptr &&
             Replace(image, FI.FreeImage_ToneMapping(image.get(), FITMO_DRAGO03, 0, 0));
    default:
      return FI.FreeImage_ConvertToStandardType != nullptr &&
             Replace(image, FI.FreeImage_ConvertToStandardType(image.get(), TRUE));
  }
}

// Grey-only formats (PGM) and JPEG's 8-bit path take grey, not a palette.
bool TakesGreyOnly(int format) { return format == FIF_PGM || format == FIF_PGMRAW || format == FIF_JPEG; }

// The portable formats share one encoder, which picks the kind of file by the
// picture's depth: each of them has the one depth that makes its own kind.
unsigned PortableDepth(int format) {
  switch (format) {
    case FIF_PBM:
    case FIF_PBMRAW:
      return 1;
    case FIF_PGM:
    case FIF_PGMRAW:
      return 8;
    case FIF_PPM:
    case FIF_PPMRAW:
      return 24;
    default:
      return 0;
  }
}

constexpr FREE_IMAGE_COLOR_TYPE FIC_CMYK = 5;

bool Writable(FIBITMAP* image, int format) {
  const unsigned depth = FI.FreeImage_GetBPP(image);
  if (FI.FreeImage_GetImageType(image) == FIT_BITMAP && !FI.FreeImage_FIFSupportsExportBPP(format, depth))
    return false;
  if (PortableDepth(format) != 0 && depth != PortableDepth(format)) return false;
  // JPEG's 32 bits are CMYK only.
  if (format == FIF_JPEG && depth == 32 && FI.FreeImage_GetColorType(image) != FIC_CMYK) return false;
  if (depth == 8 && TakesGreyOnly(format) && FI.FreeImage_GetColorType(image) != FIC_MINISBLACK) return false;
  // FreeImage's WebP encoder takes 24 and 32 bits alone, whatever it claims.
  if (format == FIF_WEBP) return depth == 24 || depth == 32;
  return true;
}

// The first depth, from the picture's own down, that the format's encoder
// takes: 24 bits, 32, 8 (grey for grey-only formats, a palette otherwise),
// then 1.
bool WritableDepth(TFIBitmapPtr& image, int format) {
  if (!StandardSamples(image, format)) return false;
  if (Writable(image.get(), format)) return true;
  switch (PortableDepth(format)) {
    case 1:
      return Replace(image, FI.FreeImage_Threshold(image.get(), 128));
    case 8:
      return Replace(image, FI.FreeImage_ConvertToGreyscale(image.get()));
    case 24:
      return Replace(image, FI.FreeImage_ConvertTo24Bits(image.get()));
    default:
      break;
  }
  if (FI.FreeImage_FIFSupportsExportBPP(format, 24)) return Replace(image, FI.FreeImage_ConvertTo24Bits(image.get()));
  if (FI.FreeImage_FIFSupportsExportBPP(format, 32)) return Replace(image, FI.FreeImage_ConvertTo32Bits(image.get()));
  if (FI.FreeImage_FIFSupportsExportBPP(format, 8)) {
    if (!Replace(image, FI.FreeImage_ConvertTo24Bits(image.get()))) return false;
    // The neural quantizer wants a picture of some size; Wu's takes any.
    FIBITMAP* palette = FI.FreeImage_ColorQuantize(image.get(), FIQ_NNQUANT);
    if (palette == nullptr) palette = FI.FreeImage_ColorQuantize(image.get(), FIQ_WUQUANT);
    return Replace(image, palette);
  }
  if (FI.FreeImage_FIFSupportsExportBPP(format, 1)) return Replace(image, FI.FreeImage_Threshold(image.get(), 128));
  return false;
}

// Whether the format keeps a picture's alpha: JPEG's 32 bits are CMYK, and
// GIF keeps one transparent colour at most.
bool HoldsAlpha(int format) {
  return format != FIF_JPEG && format != FIF_GIF && FI.FreeImage_FIFSupportsExportBPP(format, 32);
}

// A picture with alpha over the caller's colour, for a format without alpha.
bool OverBackground(TFIBitmapPtr& image, int format, std::int32_t background) {
  if (background == -1 || HoldsAlpha(format)) return true;
  if (FI.FreeImage_GetImageType(image.get()) != FIT_BITMAP || !FI.FreeImage_IsTransparent(image.get())) return true;
  if (FI.FreeImage_GetBPP(image.get()) != 32 && !Replace(image, FI.FreeImage_ConvertTo32Bits(image.get())))
    return false;
  // COLORREF is 0x00BBGGRR.
  const auto colour = static_cast<std::uint32_t>(background);
  RGBQUAD under{};
  under.rgbRed = static_cast<BYTE>(colour & 0xFF);
  under.rgbGreen = static_cast<BYTE>((colour >> 8) & 0xFF);
  under.rgbBlue = static_cast<BYTE>((colour >> 16) & 0xFF);
  return Replace(image, FI.FreeImage_Composite(image.get(), FALSE, &under, nullptr));
}

// The steps every source shares once it is a FreeImage image: fit, turn,
// background, depth, metadata, encode. `metadata` is what the output may
// keep (null for none).
bool Finish(TFIBitmapPtr image, int orientation, FIBITMAP* metadata, const TEncodedSink& sink,
            const TFIConvertOptions& options, TFIConvertOutcome& outcome) {
  if (image == nullptr) return false;
  if (!vcl::BitmapCanHold(FI.FreeImage_GetWidth(image.get()), FI.FreeImage_GetHeight(image.get()), 1)) return false;
  if (!StandardSamples(image, options.Format)) return false;
  if (options.Width != 0 && options.Height != 0) {
    const bool swap = QuarterTurn(orientation);
    FIBITMAP* fitted = FIFitRescale(image.get(), swap ? options.Height : options.Width,
                                    swap ? options.Width : options.Height, options.Filter, true, options.OnlyShrink,
                                    false);
    if (fitted != image.get()) image.reset(fitted);
  }
  // FreeImage turns 1-, 8-, 24- and 32-bit bitmaps (and the deeper kinds);
  // 4- and 16-bit ones go through 8 and 24 bits first.
  if (orientation > 1 && FI.FreeImage_GetImageType(image.get()) == FIT_BITMAP) {
    const unsigned depth = FI.FreeImage_GetBPP(image.get());
    if (depth == 4 && !Replace(image, FI.FreeImage_ConvertTo8Bits(image.get()))) return false;
    if (depth == 16 && !Replace(image, FI.FreeImage_ConvertTo24Bits(image.get()))) return false;
  }
  if (!Replace(image, FIOriented(image.get(), orientation))) return false;
  if (!OverBackground(image, options.Format, options.Background)) return false;
  if (!WritableDepth(image, options.Format)) return false;
  FICarryMetadata(image.get(), options.KeepMetadata ? metadata : nullptr);
  if (!FIEncode(options.Format, image.get(), options.Flags, sink)) return false;
  outcome.OutputWidth = static_cast<int>(FI.FreeImage_GetWidth(image.get()));
  outcome.OutputHeight = static_cast<int>(FI.FreeImage_GetHeight(image.get()));
  return true;
}

// A JPEG decoded at the smallest scale that still covers the box (FreeImage's
// JPEG size hint); every other format at full size.
int LoadFlagsFor(int format, const TFIConvertOptions& options) {
  if (format != FIF_JPEG) return 0;
  const int side = options.Width != 0 && options.Height != 0 ? std::max(options.Width, options.Height) : 0;
  const auto hint = static_cast<std::uint32_t>(std::clamp(side, 0, 0xFFFF));
  return static_cast<int>((hint << 16) | static_cast<std::uint32_t>(JPEG_ACCURATE));
}

// The size the source has as stored; a JPEG decoded smaller notes its own.
void NoteOriginalSize(FIBITMAP* image, int format, TFIConvertOutcome& outcome) {
  outcome.OriginalWidth = static_cast<int>(FI.FreeImage_GetWidth(image));
  outcome.OriginalHeight = static_cast<int>(FI.FreeImage_GetHeight(image));
  if (format != FIF_JPEG) return;
  const int width = FICommentInteger(image, "OriginalJPEGWidth");
  const int height = FICommentInteger(image, "OriginalJPEGHeight");
  if (width > 0 && height > 0) {
    outcome.OriginalWidth = width;
    outcome.OriginalHeight = height;
  }
}

// Decodes the source and converts it; `orientation` < 0 takes the picture's
// own.
bool ConvertSource(TFISource& source, int format, int orientation, bool keepMetadata, const TEncodedSink& sink,
                   const TFIConvertOptions& options, TFIConvertOutcome& outcome) {
  TFIBitmapPtr image;
  try {
    const TLibTiffLock libtiff(format);
    image.reset(FILoadFromSource(format, source, LoadFlagsFor(format, options)));
  } catch (...) {
    return false;  // a decoder that raises produced no image
  }
  if (image == nullptr) return false;
  NoteOriginalSize(image.get(), format, outcome);
  if (orientation < 0) {
    orientation = options.FollowOrientation ? FIOrientationOf(image.get()) : 0;
    if (options.FollowOrientation && orientation == 0 && format == FIF_TIFF) orientation = FITIFFOrientation(source);
  }
  // The metadata stay on a one-pixel image while the picture changes.
  TFIBitmapPtr metadata;
  if (keepMetadata && options.KeepMetadata) {
    if (format == FIF_PNG) FIRestorePNGProfile(image.get(), source);
    metadata.reset(FI.FreeImage_Allocate(1, 1, 24, 0, 0, 0));
    if (metadata == nullptr) return false;
    FICarryMetadata(metadata.get(), image.get());
    FI.FreeImage_SetMetadata(FIMD_COMMENTS, metadata.get(), nullptr, nullptr);  // the decoder's notes
  }
  const TLibTiffLock libtiff(options.Format);
  return Finish(std::move(image), orientation, metadata.get(), sink, options, outcome);
}

bool ValidOptions(const TFIConvertOptions& options) {
  return options.Format >= 0 && options.Format <= FIF_JXR && options.Width >= 0 && options.Height >= 0 &&
         options.Filter >= FILTER_BOX && options.Filter <= FILTER_LANCZOS3;
}

}  // namespace

bool FIConvertFile(HANDLE File, std::u16string_view SourceFileName, const TEncodedSink& Sink,
                   const TFIConvertOptions& Options, TFIConvertOutcome& Outcome) {
  if (!ConversionAvailable() || !ValidOptions(Options) || File == nullptr) return false;
  try {
    TFISource source(File, SourceFileName);
    const int format = FIGetFileType(source);
    Outcome.Format = format;
    return ConvertSource(source, format, -1, true, Sink, Options, Outcome);
  } catch (...) {
    return false;
  }
}

bool FIConvertMemory(const void* Data, std::uint64_t Size, int Orientation, const TEncodedSink& Sink,
                     const TFIConvertOptions& Options, TFIConvertOutcome& Outcome) {
  if (!ConversionAvailable() || !ValidOptions(Options) || Data == nullptr || Size == 0) return false;
  try {
    TFISource source(Data, Size);
    int format = FIF_UNKNOWN;
    if (Size <= 0xFFFFFFFFu) {
      const TFIMemoryPtr stream(
          FI.FreeImage_OpenMemory(static_cast<BYTE*>(const_cast<void*>(Data)), static_cast<DWORD>(Size)));
      if (stream != nullptr) format = FI.FreeImage_GetFileTypeFromMemory(stream.get(), 0);
    }
    if (format == FIF_UNKNOWN) return false;
    return ConvertSource(source, format, Options.FollowOrientation ? Orientation : 0, false, Sink, Options, Outcome);
  } catch (...) {
    return false;
  }
}

bool FIConvertBitmap(HBITMAP Handle, bool Premultiplied, int Orientation, const TEncodedSink& Sink,
                     const TFIConvertOptions& Options, TFIConvertOutcome& Outcome) {
  if (!ConversionAvailable() || !ValidOptions(Options)) return false;
  try {
    TFIBitmapPtr image(FIBitmapFromHandle(Handle));
    if (image == nullptr) return false;
    if (Premultiplied && FI.FreeImage_GetBPP(image.get()) == 32) FIUnpremultiply(image.get());
    const TLibTiffLock libtiff(Options.Format);
    return Finish(std::move(image), Options.FollowOrientation ? Orientation : 0, nullptr, Sink, Options, Outcome);
  } catch (...) {
    return false;
  }
}

bool FICanWrite(int Format) {
  // FreeImage 3.18 registers a JPEG XR encoder that fails on every picture.
  if (!ConversionAvailable() || Format < 0 || Format >= FIF_JXR || !FI.FreeImage_FIFSupportsWriting(Format))
    return false;
  for (const int depth : {24, 32, 8, 1})
    if (FI.FreeImage_FIFSupportsExportBPP(Format, depth)) return true;
  return false;
}

}  // namespace FreeImageLoader
