// FreeImage's rescale, split over several threads for large pictures.
//
// FreeImage shrinks a 24- or 32-bit bitmap in two passes: horizontally into
// a temporary image of the target width and the source height, then
// vertically into the result. Each pass weighs its samples by a table that
// depends only on the two sizes of its axis, and computes every output
// sample from one row (first pass) or one column (second pass) alone. So
// rescaling a band of rows with FreeImage_RescaleRect, the height kept, runs
// exactly the first pass over those rows; a band of the temporary image's
// columns, the width kept, runs exactly the second pass over those columns.
// Put together, the bands are FreeImage_Rescale's result bit for bit.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

// Below this many source pixels (a rescale of about a millisecond) four
// threads sharing two cores lost a little to the single call; from here on
// they gained on 2 and on 15 cores. Eight threads gained on both from a
// million pixels (a thumbnail's quarter-size decode), and below that lost
// on two cores (bench/README.md).
constexpr unsigned long long BandedMinimumPixels = 250'000;
constexpr unsigned long long EightBandsMinimumPixels = 1'000'000;

// How many bands a rescale of `pixels` source pixels runs in; 1 for the
// single call.
unsigned BandsFor(unsigned long long pixels) {
  // Asked once: the system's answer costs a file read (refused, and then
  // answered otherwise, inside a worker's sandbox).
  static const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  if (pixels < BandedMinimumPixels) return 1;
  return std::min(processors, pixels < EightBandsMinimumPixels ? 4u : 8u);
}

// Band `index` of `count` nearly equal bands over `size` lines.
struct TBand {
  unsigned First;
  unsigned Size;
};
TBand Band(unsigned size, unsigned count, unsigned index) {
  const auto first = static_cast<unsigned>(static_cast<unsigned long long>(size) * index / count);
  const auto next = static_cast<unsigned>(static_cast<unsigned long long>(size) * (index + 1) / count);
  return {first, next - first};
}

// Runs first(i) for every band i < count, then, once all have, second(i),
// band 0 on the calling thread and each other band on a thread of its own
// for both passes; true when every step succeeded. Every thread is joined
// before it returns, also when one could not be started.
template <class TFirst, class TSecond>
bool RunTwoPassBands(unsigned count, const TFirst& first, const TSecond& second) noexcept {
  std::atomic<bool> succeeded{true};
  const auto step = [&succeeded](const auto& job, unsigned index) noexcept {
    try {
      if (!job(index)) succeeded = false;
    } catch (...) {
      succeeded = false;
    }
  };
  try {
    std::latch firstDone(count);
    const auto band = [&](unsigned index) noexcept {
      step(first, index);
      firstDone.arrive_and_wait();
      if (succeeded) step(second, index);
    };
    std::vector<std::jthread> threads;
    threads.reserve(count - 1);
    unsigned started = 1;  // band 0, here
    try {
      for (; started < count; ++started) threads.emplace_back(band, started);
    } catch (...) {
      succeeded = false;
      firstDone.count_down(count - started);  // the bands that never started
    }
    band(0);
  } catch (...) {
    return false;  // nothing started
  }
  return succeeded;
}

// Whether the result of a band has the size and depth asked for.
bool Is(FIBITMAP* dib, unsigned width, unsigned height, unsigned bpp) {
  return dib != nullptr && FI.FreeImage_GetWidth(dib) == width && FI.FreeImage_GetHeight(dib) == height &&
         FI.FreeImage_GetBPP(dib) == bpp && FI.FreeImage_GetBits(dib) != nullptr;
}

}  // namespace

FIBITMAP* FIRescaleInBands(FIBITMAP* Dib, int Width, int Height, int Filter, unsigned Bands) {
  if (Dib == nullptr || !FreeImageLoaded() || Bands == 0 || Width <= 0 || Height <= 0) return nullptr;
  if (FI.FreeImage_RescaleRect == nullptr || FI.FreeImage_GetPitch == nullptr ||
      FI.FreeImage_GetImageType == nullptr || FI.FreeImage_CloneMetadata == nullptr)
    return nullptr;
  // Only where FreeImage filters horizontally first, through a temporary
  // image of the source's depth: shrinking in width, both sizes changing.
  if (FI.FreeImage_GetImageType(Dib) != FIT_BITMAP || FI.FreeImage_GetBits(Dib) == nullptr) return nullptr;
  const unsigned bpp = FI.FreeImage_GetBPP(Dib);
  if (bpp != 24 && bpp != 32) return nullptr;
  const unsigned srcWidth = FI.FreeImage_GetWidth(Dib);
  const unsigned srcHeight = FI.FreeImage_GetHeight(Dib);
  const auto dstWidth = static_cast<unsigned>(Width);
  const auto dstHeight = static_cast<unsigned>(Height);
  if (dstWidth >= srcWidth || dstHeight == srcHeight) return nullptr;
  const unsigned pixelBytes = bpp / 8;

  try {
    // Horizontal pass: bands of the source's rows. FreeImage counts a part's
    // rows from the top and stores them from the bottom: scan lines
    // first .. first + size - 1 are the part that starts srcHeight - first -
    // size rows from the top, and come back as its scan lines 0 .. size - 1.
    // Vertical pass: bands of the temporary image's columns, each as tall as
    // the source and put at its place in the result's rows. The same
    // threads run both.
    const TFIBitmapPtr across(FI.FreeImage_Allocate(Width, static_cast<int>(srcHeight), static_cast<int>(bpp), 0, 0, 0));
    if (!Is(across.get(), dstWidth, srcHeight, bpp)) return nullptr;
    TFIBitmapPtr result(FI.FreeImage_Allocate(Width, Height, static_cast<int>(bpp), 0, 0, 0));
    if (!Is(result.get(), dstWidth, dstHeight, bpp)) return nullptr;
    const unsigned bands = std::min({Bands, srcHeight, dstWidth});
    const std::size_t acrossPitch = FI.FreeImage_GetPitch(across.get());
    const std::size_t resultPitch = FI.FreeImage_GetPitch(result.get());
    const auto rows = [&](unsigned index) {
      const TBand band = Band(srcHeight, bands, index);
      const int top = static_cast<int>(srcHeight - band.First - band.Size);
      const TFIBitmapPtr part(FI.FreeImage_RescaleRect(Dib, Width, static_cast<int>(band.Size), 0, top,
                                                       static_cast<int>(srcWidth), top + static_cast<int>(band.Size),
                                                       Filter, FI_RESCALE_OMIT_METADATA));
      if (!Is(part.get(), dstWidth, band.Size, bpp)) return false;
      const std::size_t bytes = std::size_t{dstWidth} * pixelBytes;
      const std::size_t pitch = FI.FreeImage_GetPitch(part.get());
      const BYTE* from = FI.FreeImage_GetBits(part.get());
      BYTE* to = FI.FreeImage_GetBits(across.get()) + band.First * acrossPitch;
      for (unsigned y = 0; y < band.Size; ++y, from += pitch, to += acrossPitch) std::memcpy(to, from, bytes);
      return true;
    };
    const auto columns = [&](unsigned index) {
      const TBand band = Band(dstWidth, bands, index);
      const TFIBitmapPtr part(FI.FreeImage_RescaleRect(
          across.get(), static_cast<int>(band.Size), Height, static_cast<int>(band.First), 0,
          static_cast<int>(band.First + band.Size), static_cast<int>(srcHeight), Filter, FI_RESCALE_OMIT_METADATA));
      if (!Is(part.get(), band.Size, dstHeight, bpp)) return false;
      const std::size_t bytes = std::size_t{band.Size} * pixelBytes;
      const std::size_t pitch = FI.FreeImage_GetPitch(part.get());
      const BYTE* from = FI.FreeImage_GetBits(part.get());
      BYTE* to = FI.FreeImage_GetBits(result.get()) + std::size_t{band.First} * pixelBytes;
      for (unsigned y = 0; y < dstHeight; ++y, from += pitch, to += resultPitch) std::memcpy(to, from, bytes);
      return true;
    };
    if (!RunTwoPassBands(bands, rows, columns)) return nullptr;

    // What FreeImage_Rescale copies: metadata and resolution.
    if (!FI.FreeImage_CloneMetadata(result.get(), Dib)) return nullptr;
    return result.release();
  } catch (...) {
    return nullptr;
  }
}

FIBITMAP* FIRescale(FIBITMAP* Dib, int Width, int Height, int Filter) {
  if (Dib == nullptr || !FreeImageLoaded()) return nullptr;
  const unsigned long long pixels =
      static_cast<unsigned long long>(FI.FreeImage_GetWidth(Dib)) * FI.FreeImage_GetHeight(Dib);
  if (const unsigned bands = BandsFor(pixels); bands > 1) {
    if (FIBITMAP* banded = FIRescaleInBands(Dib, Width, Height, Filter, bands)) return banded;
  }
  return FI.FreeImage_Rescale(Dib, Width, Height, Filter);
}

}  // namespace FreeImageLoader
