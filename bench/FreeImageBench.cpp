// The FreeImage back end against bare FreeImage on the same large files:
// FILoadImage into a bitmap versus FreeImage_Load plus conversion to 32 bits.
// Both run in alternation inside one benchmark, so that they share the
// machine's load; the counter "ratio" is our time over FreeImage's. A second
// pair measures the conversion of a decoded 32-bit image into a bitmap
// against one plain copy of its pixels into fresh memory. A third pair
// measures the fit's rescale (FIFitRescale, in bands on several threads for
// large pictures) against FreeImage_Rescale called directly, and a fourth the
// banded rescale forced on smaller pictures, where the threshold lies.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FreeImageDirect.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "vcl/SysUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes totals over the whole run: kAvgIterations divides each by the iteration count, while the
// ratio needs no division because both sides ran equally often. Totals of 500 and 400 ms over 5
// iterations show as 100, 80 and 1.25.
void Report(benchmark::State& state, double ours, double theirs, const char* oursName, const char* theirsName) {
  state.counters[oursName] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
  state.counters[theirsName] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
}

// Both spellings of the path are made before the loop, so that string conversion is charged to
// neither side.
void LoadAgainstFreeImage(benchmark::State& state, const std::filesystem::path& file) {
  const std::u16string name = vcl::UTF8ToString(file.string());
  const std::string narrow = file.string();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      // The inner block destroys the bitmap before the middle time is taken. Our side thus pays
      // for its release, just as LoadTo32Bits releases its images before returning.
      vcl::TBitmap bitmap;
      int width = 0, height = 0, format = 0, depth = 0;
      if (!FreeImageLoader::FILoadImage(name, bitmap, 0, 0, FreeImage::FILTER_BOX, width, height, true, false, format,
                                        depth, 0)) {
        state.SkipWithError("FILoadImage failed");
        break;
      }
      // Asking for the handle inside the timed span charges any work it causes to our side.
      benchmark::DoNotOptimize(bitmap.Handle());
    }
    const auto middle = Clock::now();
    if (direct_freeimage::LoadTo32Bits(narrow.c_str()) == 0) {
      state.SkipWithError("FreeImage failed");
      break;
    }
    const auto end = Clock::now();
    ours += Milliseconds(middle - start);
    theirs += Milliseconds(end - middle);
    // Manual time is in seconds and covers our side alone; FreeImage's share appears only in the
    // counters.
    state.SetIterationTime(Milliseconds(middle - start) / 1000.0);
  }
  Report(state, ours, theirs, "korvane_ms", "freeimage_ms");
}

// The file is decoded once, outside the loop, so only the conversion and the copy are timed.
void ConvertAgainstCopy(benchmark::State& state, const std::filesystem::path& file) {
  using namespace FreeImageLoader;
  const std::string narrow = file.string();
  const TFIBitmapPtr image(FI.FreeImage_Load(FreeImage::FIF_PNG, narrow.c_str(), 0));
  // The byte count below assumes four bytes per pixel. At 32 bits a FreeImage row also has no
  // padding, so one memcpy covers the whole picture.
  if (image == nullptr || FI.FreeImage_GetBPP(image.get()) != 32) {
    state.SkipWithError("no 32-bit image");
    return;
  }
  // Starting from size_t keeps the product from being computed in unsigned; 6000 x 4000 comes to
  // 96,000,000 bytes.
  const std::size_t bytes = std::size_t{FI.FreeImage_GetWidth(image.get())} * FI.FreeImage_GetHeight(image.get()) * 4;
  double ours = 0, copy = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      vcl::TBitmap bitmap;
      if (!FIBitmapToBitmap(image.get(), bitmap)) {
        state.SkipWithError("FIBitmapToBitmap failed");
        break;
      }
      benchmark::DoNotOptimize(bitmap.Handle());
    }
    const auto middle = Clock::now();
    {
      // Allocated anew each turn, like the bitmap, and left uninitialised so that no zero fill is
      // added to the copy's time.
      const auto pixels = std::make_unique_for_overwrite<unsigned char[]>(bytes);
      std::memcpy(pixels.get(), FI.FreeImage_GetBits(image.get()), bytes);
      benchmark::DoNotOptimize(pixels.get());
    }
    const auto end = Clock::now();
    ours += Milliseconds(middle - start);
    copy += Milliseconds(end - middle);
    state.SetIterationTime(Milliseconds(middle - start) / 1000.0);
  }
  Report(state, ours, copy, "convert_ms", "memcpy_ms");
}

// The painting decoded with FreeImage, at the smallest scale that keeps
// `width` (the JPEG size hint; 0 for its full size).
FreeImageLoader::TFIBitmapPtr DecodeJpeg(const std::filesystem::path& file, int width) {
  using namespace FreeImageLoader;
  return TFIBitmapPtr(FI.FreeImage_Load(FreeImage::FIF_JPEG, file.c_str(), (width << 16) | FreeImage::JPEG_ACCURATE));
}

// `rescale` (ours) against FreeImage_Rescale on the same image into the same
// size, Lanczos3, alternating.
template <class TRescale>
void RescaleAgainstFreeImage(benchmark::State& state, FreeImage::FIBITMAP* image, int width, int height,
                             const TRescale& rescale) {
  using namespace FreeImageLoader;
  if (image == nullptr) {
    state.SkipWithError("no image");
    return;
  }
  double ours = 0, theirs = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    double times[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const bool isOurs = (side == 0) == oursFirst;
      const auto start = Clock::now();
      const TFIBitmapPtr result(isOurs ? rescale(image)
                                       : FI.FreeImage_Rescale(image, width, height, FreeImage::FILTER_LANCZOS3));
      const auto end = Clock::now();
      if (result == nullptr || FI.FreeImage_GetWidth(result.get()) != unsigned(width) ||
          FI.FreeImage_GetHeight(result.get()) != unsigned(height)) {
        state.SkipWithError("rescale failed");
        return;
      }
      times[isOurs ? 0 : 1] = Milliseconds(end - start);
    }
    oursFirst = !oursFirst;
    ours += times[0];
    theirs += times[1];
    state.SetIterationTime(times[0] / 1000.0);
  }
  Report(state, ours, theirs, "korvane_ms", "freeimage_ms");
}

// One rescale pair, registered with the given number of iterations; the
// image must outlive the run.
template <class TRescale>
void RegisterRescale(const std::string& name, FreeImage::FIBITMAP* image, int width, int height, int iterations,
                     TRescale rescale) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [=](benchmark::State& state) {
                                 RescaleAgainstFreeImage(state, image, width, height, rescale);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FreeImageLoader::InitializeFreeImageLoader();
  if (!FreeImageLoader::FreeImageLoaded()) {
    std::fprintf(stderr, "FreeImage is not available\n");
    return 1;
  }
  const auto jpeg = std::filesystem::path(KORVANE_CORPUS_DIR) / "jpeg/lomiri-Painting-Colors_6000x4000.jpg";
  // A large PNG made from the JPEG, with an alpha channel: the 32-bit path.
  const auto png =
      std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()) + "-6000x4000.png");
  if (!direct_freeimage::WriteRgbaPng(jpeg.c_str(), png.c_str())) {
    std::fprintf(stderr, "could not write %s\n", png.c_str());
    return 1;
  }

  benchmark::RegisterBenchmark("FILoadImage_vs_FreeImage/jpeg_6000x4000_24bit", LoadAgainstFreeImage, jpeg)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("FILoadImage_vs_FreeImage/png_6000x4000_32bit", LoadAgainstFreeImage, png)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("FIBitmapToBitmap_vs_memcpy/6000x4000_32bit", ConvertAgainstCopy, png)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);

  // The thumbnail's fit: the painting decoded at 1/4 (1500 x 1000) or whole,
  // into 800 x 800 keeping its shape (800 x 533).
  using FreeImageLoader::TFIBitmapPtr;
  const TFIBitmapPtr quarter = DecodeJpeg(jpeg, 1500);
  const TFIBitmapPtr whole = DecodeJpeg(jpeg, 0);
  const auto fit = [](FreeImage::FIBITMAP* image) {
    return FreeImageLoader::FIFitRescale(image, 800, 800, FreeImage::FILTER_LANCZOS3, true, false, false);
  };
  RegisterRescale("FIFitRescale_vs_FreeImage_Rescale/1500x1000_24bit_to_800x533", quarter.get(), 800, 533, 40, fit);
  RegisterRescale("FIFitRescale_vs_FreeImage_Rescale/6000x4000_24bit_to_800x533", whole.get(), 800, 533, 10, fit);
  const auto bands = [](int count, int width, int height) {
    return [=](FreeImage::FIBITMAP* dib) {
      return FreeImageLoader::FIRescaleInBands(dib, width, height, FreeImage::FILTER_LANCZOS3, count);
    };
  };
  // Two and four bands, as on machines with two and four cores.
  for (const int count : {2, 4})
    RegisterRescale("FIRescaleInBands" + std::to_string(count) + "_vs_FreeImage_Rescale/1500x1000_24bit_to_800x533",
                    quarter.get(), 800, 533, 40, bands(count, 800, 533));
  // Four and eight bands forced on pictures of 0.06 to 1 megapixel (the
  // painting at smaller sizes), each into 8/15 of its width.
  std::vector<TFIBitmapPtr> smaller;
  for (const int width : {306, 432, 612, 864, 1224}) {
    if (quarter != nullptr) {
      const int height = width * 2 / 3;
      smaller.emplace_back(FreeImageLoader::FI.FreeImage_Rescale(quarter.get(), width, height, FreeImage::FILTER_BOX));
      const int w = width * 8 / 15, h = height * 8 / 15;
      for (const int count : {4, 8})
        RegisterRescale("FIRescaleInBands" + std::to_string(count) + "_vs_FreeImage_Rescale/" +
                            std::to_string(width) + "x" + std::to_string(height) + "_24bit",
                        smaller.back().get(), w, h, 60, bands(count, w, h));
    }
  }
  benchmark::RunSpecifiedBenchmarks();

  std::filesystem::remove(png);
  FreeImageLoader::FinalizeFreeImageLoader();
  benchmark::Shutdown();
  return 0;
}
