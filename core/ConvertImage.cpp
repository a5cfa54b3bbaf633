// One file into another for thumbnails and conversions: the source decoded
// by the first back end that reads it (a camera RAW file from its embedded
// preview when that is large enough), then turned, fitted, converted and
// encoded inside FreeImage, and written by the platform's writer. The source
// is opened once, here; with workers in use the decoding and encoding run in
// one, and only the writing stays in this process.
#include "core/ChainBackEnds.h"
#include "core/Conversions.h"
#include "files/FileReplace.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "vcl/Classes.h"
#include "win32/kernel.h"

#ifdef KORVANE_ISOLATION
#include "isolation/IsolatedConversions.h"
#endif

namespace Korvane {

namespace {

using FreeImageLoader::TEncodedSink;
using FreeImageLoader::TFIConvertOptions;
using FreeImageLoader::TFIConvertOutcome;

// The orientation that undoes another: the quarter turns swap, every other
// one undoes itself.
int Inverse(int orientation) {
  if (orientation == 6) return 8;
  if (orientation == 8) return 6;
  return orientation;
}

bool Written(const TFIConvertOutcome& outcome, int format, TLoaderKind loader, bool preview,
             TConversionResult& Result) {
  Result.ImageFormat = format;
  Result.LoaderUsed = loader;
  Result.PreviewUsed = preview;
  Result.OutputWidth = outcome.OutputWidth;
  Result.OutputHeight = outcome.OutputHeight;
  return true;
}

// Camera RAW: the embedded preview when one fills the box (and the caller
// allows it), else the sensor data, at half size when that still fills it.
bool ConvertRAW(const TConversion& request, const TSourceFile& source, const TEncodedSink& sink,
                const TFIConvertOptions& options, TConversionResult& Result) {
  const bool box = request.Width != 0 && request.Height != 0;
  TFIConvertOutcome outcome;
  if (box && !request.NoPreview) {
    int width = 0, height = 0;
    const bool converted = LibRawLoader::LibRawWithPreviewFromHandle(
        source.File, request.Width, request.Height, [&](const LibRawLoader::TLibRawPreview& preview) {
          width = preview.Width;
          height = preview.Height;
          if (preview.Bitmap != nullptr)
            return FreeImageLoader::FIConvertBitmap(preview.Bitmap->Handle(), false, preview.Orientation, sink,
                                                    options, outcome);
          return FreeImageLoader::FIConvertMemory(preview.Encoded.data(), preview.Encoded.size(),
                                                  preview.Orientation, sink, options, outcome);
        });
    if (converted) {
      Result.OriginalWidth = width;
      Result.OriginalHeight = height;
      return Written(outcome, FreeImage::FIF_RAW, lkLibRAW, true, Result);
    }
  }
  // LibRaw delivers the sensor data turned already; kept as stored, it is
  // turned back.
  bool half = false;
  if (box) {
    int width = 0, height = 0;
    half = LibRawLoader::LibRawImageInfoFromHandle(source.File, width, height) &&
           (2LL * request.Width <= width || 2LL * request.Height <= height);
  }
  vcl::TBitmap bitmap;
  int width = 0, height = 0;
  if (!LibRawLoader::LibRawLoadImageFromHandle(source.File, bitmap, half ? 1 : 0, 1, width, height)) return false;
  Result.OriginalWidth = width;
  Result.OriginalHeight = height;
  TFIConvertOptions sensor = options;
  int orientation = 0;
  if (request.NoRotate) {
    orientation = Inverse(LibRawLoader::LibRawOrientationFromHandle(source.File));
    sensor.FollowOrientation = true;
  }
  if (!FreeImageLoader::FIConvertBitmap(bitmap.Handle(), false, orientation, sink, sensor, outcome)) return false;
  return Written(outcome, FreeImage::FIF_RAW, lkLibRAW, false, Result);
}

TFIConvertOptions ConvertOptions(const TConversion& Request) {
  TFIConvertOptions options;
  options.Format = Request.Format;
  options.Flags = Request.Flags;
  options.Width = Request.Width;
  options.Height = Request.Height;
  options.Filter = Request.Filter;
  options.OnlyShrink = Request.OnlyShrink;
  options.FollowOrientation = !Request.NoRotate;
  options.KeepMetadata = Request.KeepMetadata;
  options.Background = Request.Background;
  return options;
}

// The platform's writer. A write that fails says so in the thread's last
// error, which tells it from a source that could not be converted.
TEncodedSink DestinationSink(std::u16string_view name) {
  return [name](std::span<const std::byte> bytes) {
    if (!files::WriteWholeFile(name, bytes)) return true;
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  };
}

}  // namespace

bool ConvertOpenFile(const TConversion& Request, const TSourceFile& Source, const TEncodedSink& Sink,
                     TConversionResult& Result) {
  Result = {};
  if (Request.Width < 0 || Request.Height < 0 || !FreeImageLoader::FICanWrite(Request.Format)) return false;
  const TFIConvertOptions options = ConvertOptions(Request);
  if (Request.Loaders.Contains(lkLibRAW) && LibRawLoader::IsRAWFile(Source.Name) &&
      ConvertRAW(Request, Source, Sink, options, Result))
    return true;
  if (Request.Loaders.Contains(lkFreeImage)) {
    TFIConvertOutcome outcome;
    if (FreeImageLoader::FIConvertFile(Source.File, Source.Name, Sink, options, outcome)) {
      Result.OriginalWidth = outcome.OriginalWidth;
      Result.OriginalHeight = outcome.OriginalHeight;
      return Written(outcome, outcome.Format, lkFreeImage, false, Result);
    }
  }
  if (Request.Loaders.Contains(lkWIC)) {
    // The imaging component's picture, straight inside the process; it tells
    // no orientation.
    vcl::TBitmap bitmap;
    TLoadOptions load = DefaultLoadOptions();
    load.Loaders = {lkWIC};
    TLoadResult loaded{};
    ClearLoadResult(loaded);
    bool decoded = false;
    for (const TBackEnd& backEnd : BackEnds())
      if (backEnd.Kind == lkWIC) decoded = backEnd.LoadFile(Source, bitmap, load, loaded);
    if (!decoded) return false;
    const bool premultiplied = bitmap.PixelFormat() == vcl::pf32bit && bitmap.AlphaFormat() == vcl::afPremultiplied;
    TFIConvertOutcome outcome;
    if (!FreeImageLoader::FIConvertBitmap(bitmap.Handle(), premultiplied, 0, Sink, options, outcome)) return false;
    Result.OriginalWidth = loaded.OriginalWidth;
    Result.OriginalHeight = loaded.OriginalHeight;
    return Written(outcome, loaded.ImageFormat, lkWIC, false, Result);
  }
  return false;
}

bool ConvertImage(const TConversion& Request, TConversionResult& Result) {
  Result = {};
  // A failure's reason, when a worker gives one, is this call's alone.
  SetLastError(ERROR_SUCCESS);
  if (Request.Width < 0 || Request.Height < 0 || !FreeImageLoader::FreeImageLoaded() ||
      !FreeImageLoader::FICanWrite(Request.Format))
    return false;
  const vcl::TFileHandle file = vcl::OpenFileToRead(Request.SourceFileName);
  if (file == nullptr) return false;
  const TSourceFile source{Request.SourceFileName, file.get()};
#ifdef KORVANE_ISOLATION
  if (WorkersInUse()) return isolation::IsolatedConvert(Request, source, Result);
#endif
  return ConvertOpenFile(Request, source, DestinationSink(Request.DestFileName), Result);
}

bool LoadRescaleEncode(const TSourceFile& Source, const TRescaleSave& Request, const TEncodedSink& Sink) {
  return FreeImageLoader::FILoadRescaleEncode(Source.File, Source.Name, Sink, Request.Format, Request.Flags,
                                              Request.Width, Request.Height, Request.Filter,
                                              Request.KeepAspectRatio, Request.DontResizeSmaller, Request.BitDepth);
}

bool LoadRescaleSave(std::u16string_view SourceFileName, std::u16string_view DestFileName,
                     const TRescaleSave& Request) {
  SetLastError(ERROR_SUCCESS);
  if (!FreeImageLoader::FreeImageLoaded()) return false;
  const vcl::TFileHandle file = vcl::OpenFileToRead(SourceFileName);
  if (file == nullptr) return false;
  const TSourceFile source{SourceFileName, file.get()};
#ifdef KORVANE_ISOLATION
  if (WorkersInUse()) return isolation::IsolatedRescaleSave(source, DestFileName, Request);
#endif
  return LoadRescaleEncode(source, Request, DestinationSink(DestFileName));
}

bool FormatCanWrite(int Format) { return FreeImageLoader::FICanWrite(Format); }

}  // namespace Korvane
