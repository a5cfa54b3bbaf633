// Shared by the harnesses: options chosen from the input's size, so that
// corpus files serve as seeds unchanged, and the check of a returned bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/KorvaneLibrary.h"

namespace fuzz_support {

// Every mix of back ends (1 to 7), now and then a fit into a small box, with
// or without the aspect ratio, enlarging or not.
inline TLoadOptionsEx OptionsFor(std::size_t size) {
  const auto pick = static_cast<int32_t>(size % 7 + 1);
  const auto variant = static_cast<int32_t>(size / 7 % 6);
  const bool fit = variant < 3;
  return TLoadOptionsEx{pick,        fit ? 48 : 0, fit ? 32 : 0, variant != 1, variant != 2, variant % 6,
                        variant == 4 ? 64 : 0, 1, variant == 5};
}

// A bitmap from an export: 0, or one GDI describes, reads back to the last
// pixel and deletes. Anything else is a fault of ours.
inline void CheckAndDelete(HBITMAP bitmap) {
  if (bitmap == nullptr) return;
  BITMAP description{};
  if (GetObjectW(bitmap, sizeof description, &description) != sizeof description || description.bmWidth <= 0 ||
      description.bmHeight <= 0)
    __builtin_trap();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = description.bmWidth;
  info.bmiHeader.biHeight = -description.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(description.bmWidth) *
                                   static_cast<std::size_t>(description.bmHeight) * 4);
  const HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(description.bmHeight), pixels.data(), &info,
                             DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != description.bmHeight || !DeleteObject(bitmap)) __builtin_trap();
}

}  // namespace fuzz_support
