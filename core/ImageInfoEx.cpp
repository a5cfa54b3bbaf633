// Image information with the details a viewer or a thumbnailer shows.
#include "core/Korvane.h"
#include "files/FileReplace.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "wic/WICImageLoader.h"

namespace Korvane {

// The outputs are cleared first, so a refused name leaves an unknown format, zero sizes and
// default details.
bool ImageInfoEx(std::u16string_view FileName, int& ImageFormat, int& Width, int& Height, int& BitDepth,
                 TImageDetails& Details) {
  ImageFormat = FreeImage::FIF_UNKNOWN;
  Width = 0;
  Height = 0;
  BitDepth = 0;
  Details = {};
  if (files::IsSpecialFile(FileName)) return false;
  if (LibRawLoader::IsRAWFile(FileName)) {
    LibRawLoader::TLibRawDetails raw;
    // ImageFormat is set only after LibRaw succeeds. When it fails on a RAW name, the query goes
    // on to FreeImage with the format still unknown.
    if (LibRawLoader::LibRawImageInfoEx(FileName, Width, Height, raw)) {
      ImageFormat = FreeImage::FIF_RAW;
      Details.Orientation = raw.Orientation;
      Details.CameraMake = std::move(raw.Make);
      Details.CameraModel = std::move(raw.Model);
      Details.RawBitDepth = raw.RawBitDepth;
      return true;
    }
  }
  FreeImageLoader::TFIDetails details;
  // FreeImage gets ImageFormat itself, while the imaging component below is not handed it: an
  // answer from there comes with whatever format stands here after FreeImage failed.
  if (FreeImageLoader::FIImageInfoEx(FileName, ImageFormat, Width, Height, BitDepth, details)) {
    Details.Orientation = details.Orientation;
    Details.HasICCProfile = details.HasICCProfile;
    Details.ICCDescription = std::move(details.ICCDescription);
    Details.Pages = details.Pages;
    return true;
  }
  // The imaging component tells size and depth only.
  return WICImageLoader::WICImageInfo(FileName, Width, Height, BitDepth);
}

}  // namespace Korvane
