/*
 * Loads pictures to 32 bits and writes a translucent PNG with plain FreeImage calls, unloading
 * each bitmap by hand before every return.
 */
#include "FreeImageDirect.h"

#include <FreeImage.h>

namespace direct_freeimage {

unsigned LoadTo32Bits(const char* path) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  FIBITMAP* image = FreeImage_Load(format, path, format == FIF_JPEG ? JPEG_ACCURATE : 0);
  if (image == nullptr) return 0;
  // The conversion returns a separate bitmap even for a 32-bit source, so both need their own
  // unload.
  FIBITMAP* converted = FreeImage_ConvertTo32Bits(image);
  FreeImage_Unload(image);
  if (converted == nullptr) return 0;
  // Read before the unload, which invalidates the bitmap.
  const unsigned width = FreeImage_GetWidth(converted);
  FreeImage_Unload(converted);
  return width;
}

bool WriteRgbaPng(const char* source, const char* target) {
  FIBITMAP* image = FreeImage_Load(FreeImage_GetFileType(source, 0), source, 0);
  if (image == nullptr) return false;
  FIBITMAP* rgba = FreeImage_ConvertTo32Bits(image);
  FreeImage_Unload(image);
  if (rgba == nullptr) return false;
  // Some translucent pixels, so that the alpha channel is real.
  const unsigned width = FreeImage_GetWidth(rgba);
  const unsigned height = FreeImage_GetHeight(rgba);
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(rgba, static_cast<int>(y));
    // Alpha runs diagonally from 255 down to 192 and repeats every 64 pixels: x + y = 63 gives
    // 192, 64 gives 255 again.
    for (unsigned x = 0; x < width; ++x) row[4 * x + FI_RGBA_ALPHA] = static_cast<BYTE>(255 - (x + y) % 64);
  }
  const bool saved = FreeImage_Save(FIF_PNG, rgba, target, PNG_Z_BEST_SPEED) != FALSE;
  FreeImage_Unload(rgba);
  return saved;
}

}  // namespace direct_freeimage
