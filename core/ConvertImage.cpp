// One file into another for thumbnails and conversions: the source decoded
// by the first back end that reads it (a camera RAW file from its embedded
// preview when that is large enough), then turned, fitted, converted and
// written inside FreeImage.
#include "core/Korvane.h"
#include "files/FileReplace.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"

namespace Korvane {

namespace {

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
bool ConvertRAW(const TConversion& request, const TFIConvertOptions& options, TConversionResult& Result) {
  const bool box = request.Width != 0 && request.Height != 0;
  TFIConvertOutcome outcome;
  if (box && !request.NoPreview) {
    int width = 0, height = 0;
    const bool converted = LibRawLoader::LibRawWithPreview(
        request.SourceFileName, request.Width, request.Height, [&](const LibRawLoader::TLibRawPreview& preview) {
          width = preview.Width;
          height = preview.Height;
          if (preview.Bitmap != nullptr)
            return FreeImageLoader::FIConvertBitmap(preview.Bitmap->Handle(), false, preview.Orientation,
                                                    request.DestFileName, options, outcome);
          return FreeImageLoader::FIConvertMemory(preview.Encoded.data(), preview.Encoded.size(),
                                                  preview.Orientation, request.DestFileName, options, outcome);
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
    half = LibRawLoader::LibRawImageInfo(request.SourceFileName, width, height) &&
           (2LL * request.Width <= width || 2LL * request.Height <= height);
  }
  vcl::TBitmap bitmap;
  int width = 0, height = 0;
  if (!LibRawLoader::LibRawLoadImage(request.SourceFileName, bitmap, half ? 1 : 0, 1, width, height)) return false;
  Result.OriginalWidth = width;
  Result.OriginalHeight = height;
  TFIConvertOptions sensor = options;
  int orientation = 0;
  if (request.NoRotate) {
    orientation = Inverse(LibRawLoader::LibRawOrientation(request.SourceFileName));
    sensor.FollowOrientation = true;
  }
  if (!FreeImageLoader::FIConvertBitmap(bitmap.Handle(), false, orientation, request.DestFileName, sensor, outcome))
    return false;
  return Written(outcome, FreeImage::FIF_RAW, lkLibRAW, false, Result);
}

}  // namespace

bool ConvertImage(const TConversion& Request, TConversionResult& Result) {
  Result = {};
  if (Request.Width < 0 || Request.Height < 0 || !FreeImageLoader::FreeImageLoaded()) return false;
  if (files::IsSpecialFile(Request.SourceFileName)) return false;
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
  if (!FreeImageLoader::FICanWrite(Request.Format)) return false;

  if (Request.Loaders.Contains(lkLibRAW) && LibRawLoader::IsRAWFile(Request.SourceFileName) &&
      ConvertRAW(Request, options, Result))
    return true;
  if (Request.Loaders.Contains(lkFreeImage)) {
    TFIConvertOutcome outcome;
    if (FreeImageLoader::FIConvertFile(Request.SourceFileName, Request.DestFileName, options, outcome)) {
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
    if (!LoadImageEx(Request.SourceFileName, bitmap, load, loaded)) return false;
    const bool premultiplied = bitmap.PixelFormat() == vcl::pf32bit && bitmap.AlphaFormat() == vcl::afPremultiplied;
    TFIConvertOutcome outcome;
    if (!FreeImageLoader::FIConvertBitmap(bitmap.Handle(), premultiplied, 0, Request.DestFileName, options, outcome))
      return false;
    Result.OriginalWidth = loaded.OriginalWidth;
    Result.OriginalHeight = loaded.OriginalHeight;
    return Written(outcome, loaded.ImageFormat, lkWIC, false, Result);
  }
  return false;
}

bool FormatCanWrite(int Format) { return FreeImageLoader::FICanWrite(Format); }

}  // namespace Korvane
