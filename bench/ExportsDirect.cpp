/*
 * Makes the benchmark's input images and does the FreeImage half of its timed comparisons. A load
 * picks its decoder from the file's content, decodes with flags from one shared helper, and ends
 * in a 32-bit conversion; the fitting loads, from path or memory, share the scaling step in
 * between. Handles own each bitmap, so early returns free it.
 */
#include "ExportsDirect.h"

#include "DirectHandles.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace exports_direct {

namespace {

using direct_handles::Image;
using direct_handles::Memory;

int JpegFlags(FREE_IMAGE_FORMAT format, int hint) {
  // The hint goes in the upper 16 bits, where FreeImage's JPEG loader looks for it: 800 gives
  // 0x03200000 before the accuracy flag is added.
  return format == FIF_JPEG ? static_cast<int>((static_cast<std::uint32_t>(hint) << 16) | JPEG_ACCURATE) : 0;
}

// Rescales to fit the box, keeping the aspect ratio, then converts.
unsigned FitAndConvert(Image image, int width, int height) {
  if (image == nullptr) return 0;
  const double w = FreeImage_GetWidth(image.get());
  const double h = FreeImage_GetHeight(image.get());
  // The tighter side decides: 6000 x 4000 into 800 x 800 gives min(0.133, 0.2), so 800 x 533. A
  // picture that already fits is not enlarged.
  const double scale = std::min(width / w, height / h);
  if (scale < 1) {
    // The rescale reads the old bitmap before reset frees it. The floor of 1 keeps a very thin
    // picture from rounding to a zero side.
    image.reset(FreeImage_Rescale(image.get(), std::max(1, static_cast<int>(std::lround(w * scale))),
                                  std::max(1, static_cast<int>(std::lround(h * scale))), FILTER_LANCZOS3));
    if (image == nullptr) return 0;
  }
  const Image converted(FreeImage_ConvertTo32Bits(image.get()));
  return converted == nullptr ? 0 : FreeImage_GetWidth(converted.get());
}

}  // namespace

bool WriteDetailedJpeg(const char* target) {
  constexpr int width = 6000, height = 4000;
  const Image image(FreeImage_Allocate(width, height, 24));
  if (image == nullptr) return false;
  // A fixed seed repeats the same picture every run; it must not be zero, since xorshift would
  // then stay at zero.
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(image.get(), y);
    for (int x = 0; x < width; ++x) {
      // xorshift noise over a fine checker and stripes: detail in every block.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int texture = ((x ^ y) & 4 ? 60 : 0) + ((x * 7 + y * 3) % 11) * 8;
      // Each channel takes its own seven noise bits. Texture peaks at 60 + 80 = 140, and 140 + 127
      // = 267 would overflow a byte without the clamp.
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] = static_cast<BYTE>(std::clamp(texture + static_cast<int>((state >> (8 * c)) & 0x7F), 0, 255));
    }
  }
  return FreeImage_Save(FIF_JPEG, image.get(), target, JPEG_QUALITYGOOD) != FALSE;
}

bool WritePng(const char* source, const char* target) {
  const Image image(FreeImage_Load(FreeImage_GetFileType(source, 0), source, 0));
  if (image == nullptr) return false;
  const Image rgb(FreeImage_ConvertTo24Bits(image.get()));
  return rgb != nullptr && FreeImage_Save(FIF_PNG, rgb.get(), target, PNG_Z_BEST_SPEED) != FALSE;
}

unsigned FreeImageLoad32(const char* path) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  const Image image(FreeImage_Load(format, path, JpegFlags(format, 0)));
  if (image == nullptr) return 0;
  const Image converted(FreeImage_ConvertTo32Bits(image.get()));
  return converted == nullptr ? 0 : FreeImage_GetWidth(converted.get());
}

unsigned FreeImageFit(const char* path, int hint, int width, int height) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  return FitAndConvert(Image(FreeImage_Load(format, path, JpegFlags(format, hint))), width, height);
}

unsigned FreeImageFitMemory(const void* data, std::size_t size, int hint, int width, int height) {
  // The stream reads the caller's block in place, so the block must outlive the load.
  const Memory memory(
      FreeImage_OpenMemory(static_cast<BYTE*>(const_cast<void*>(data)), static_cast<DWORD>(size)));
  if (memory == nullptr) return 0;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
  return FitAndConvert(Image(FreeImage_LoadFromMemory(format, memory.get(), JpegFlags(format, hint))), width, height);
}

}  // namespace exports_direct
