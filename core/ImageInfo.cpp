// Image information from the first back end that answers.
#include "core/Korvane.h"
#include "files/FileReplace.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "wic/WICImageLoader.h"

namespace Korvane {

bool ImageInfo(std::u16string_view FileName, int& ImageFormat, int& Width, int& Height, int& BitDepth) {
  ImageFormat = FreeImage::FIF_UNKNOWN;
  Width = 0;
  Height = 0;
  BitDepth = 0;
  // Each back end opens the name: a FIFO would hold the first one until a
  // writer came, and a folder or device is no image.
  if (files::IsSpecialFile(FileName)) return false;
  bool result = false;
  if (LibRawLoader::IsRAWFile(FileName)) {
    result = LibRawLoader::LibRawImageInfo(FileName, Width, Height);
    if (result) ImageFormat = FreeImage::FIF_RAW;
  }
  if (!result) result = FreeImageLoader::FIImageInfo(FileName, ImageFormat, Width, Height, BitDepth);
  // WIC does not know FreeImage's codes: ImageFormat keeps what FreeImage
  // detected, if anything.
  if (!result) result = WICImageLoader::WICImageInfo(FileName, Width, Height, BitDepth);
  return result;
}

}  // namespace Korvane
