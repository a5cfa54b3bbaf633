// The fit rule that turns a source size and a target size into the size a
// picture is rescaled to; shared by the decoders and the rescaling of
// finished bitmaps.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace FreeImageLoader {

struct TFitSize {
  double Factor = 1.0;
  // The rounded target; only meaningful when Valid.
  int Width = 0;
  int Height = 0;
  // False when the target does not fit a positive 32-bit size.
  bool Valid = false;
};

// Nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4),
// whatever rounding mode the floating-point environment is in.
inline double RoundHalfEven(double value) {
  if (std::fabs(value - std::trunc(value)) == 0.5) return 2.0 * std::round(value / 2.0);
  return std::round(value);
}

// Source w x h into Width x Height (both non-zero). With KeepAspectRatio the
// smaller of the two ratios wins (a tie takes the width ratio), and with
// DontResizeSmaller a source strictly smaller in both dimensions keeps
// factor 1. Without KeepAspectRatio the target is exactly Width x Height.
inline TFitSize FitRule(double w, double h, int Width, int Height, bool KeepAspectRatio, bool DontResizeSmaller) {
  TFitSize fit;
  double width = Width;
  double height = Height;
  if (KeepAspectRatio) {
    const double widthRatio = Width / w;
    const double heightRatio = Height / h;
    fit.Factor = widthRatio > heightRatio ? heightRatio : widthRatio;
    if (DontResizeSmaller && w < Width && h < Height) fit.Factor = 1.0;
    width = RoundHalfEven(w * fit.Factor);
    height = RoundHalfEven(h * fit.Factor);
  }
  constexpr double limit = std::numeric_limits<std::int32_t>::max();
  fit.Valid = width >= 1 && height >= 1 && width <= limit && height <= limit;  // NaN fails too
  if (fit.Valid) {
    fit.Width = static_cast<int>(width);
    fit.Height = static_cast<int>(height);
  }
  return fit;
}

}  // namespace FreeImageLoader
