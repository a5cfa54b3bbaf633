/*
 * Supplies the default options, the cleared result record a load starts from, and the translation
 * of formats and containers into codes and names.
 */
#include "core/Korvane.h"
#include "freeimage/FreeImageLoader.h"
#include "wic/WICContainers.h"

namespace Korvane {

TLoadOptions DefaultLoadOptions() {
  TLoadOptions options{};
  // Sets bits 1, 2 and 4, so Bits() gives 7.
  options.Loaders = {lkLibRAW, lkFreeImage, lkWIC};
  options.LoadWidth = 0;
  options.LoadHeight = 0;
  options.KeepAspectRatio = true;
  // Without effect until a caller sets both sizes.
  options.DontResizeSmaller = true;
  options.Resampler = FreeImage::FILTER_LANCZOS3;
  options.Reserved1 = 8;
  options.Reserved2 = 0;
  options.JPEGReducedMaxWidth = 0;
  options.RAWUseCWB = true;
  options.RAWHalfSize = false;
  return options;
}

// LoaderUsed is left alone, so after a failed load it still holds the caller's earlier value and
// means nothing.
void ClearLoadResult(TLoadResult& Result) {
  Result.OriginalWidth = 0;
  Result.OriginalHeight = 0;
  Result.OriginalBitDepth = 0;
  Result.ImageFormat = FreeImage::FIF_UNKNOWN;
  Result.Container = GUID_NULL;
}

// Covers the same five formats as WICContainerFor on the save side, in the opposite direction.
int WICFormatToFIF(vcl::TWICImageFormat Format) {
  switch (Format) {
    case vcl::wifBmp:
      return FreeImage::FIF_BMP;
    case vcl::wifPng:
      return FreeImage::FIF_PNG;
    case vcl::wifJpeg:
      return FreeImage::FIF_JPEG;
    case vcl::wifGif:
      return FreeImage::FIF_GIF;
    case vcl::wifTiff:
      return FreeImage::FIF_TIFF;
    default:  // HD Photo included: FreeImage's JXR code is not claimed for it
      return FreeImage::FIF_UNKNOWN;
  }
}

std::u16string GetFormatName(int Format) { return FreeImageLoader::FIFormatName(Format); }

std::u16string GetContainerName(const GUID& Container) { return WICImageLoader::WICContainerName(Container); }

}  // namespace Korvane
