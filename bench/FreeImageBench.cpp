// The FreeImage back end against bare FreeImage on the same large files:
// FILoadImage into a bitmap versus FreeImage_Load plus conversion to 32 bits.
// Both run in alternation inside one benchmark, so that they share the
// machine's load; the counter "ratio" is our time over FreeImage's. A second
// pair measures the conversion of a decoded 32-bit image into a bitmap
// against one plain copy of its pixels into fresh memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before any use of FI, which ConvertAgainstCopy calls directly.
  FreeImageLoader::InitializeFreeImageLoader();
  if (!FreeImageLoader::FreeImageLoaded()) {
    std::fprintf(stderr, "FreeImage is not available\n");
    return 1;
  }
  const auto jpeg = std::filesystem::path(KORVANE_CORPUS_DIR) / "jpeg/lomiri-Painting-Colors_6000x4000.jpg";
  // A large PNG made from the JPEG, with an alpha channel: the 32-bit path.
  const auto png =
      std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()) + "-6000x4000.png");
  // Written before the benchmarks run, since two of them read it. The process id in its name keeps
  // simultaneous runs from sharing a file.
  if (!direct_freeimage::WriteRgbaPng(jpeg.c_str(), png.c_str())) {
    std::fprintf(stderr, "could not write %s\n", png.c_str());
    return 1;
  }

  // The fixed iteration count replaces the library's own search for one, which bounds the run time
  // on these large pictures.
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
  benchmark::RunSpecifiedBenchmarks();

  // Cleanup waits until the benchmarks have finished: the PNG is read when each one starts, and
  // their FreeImage bitmaps must be released before the loader is finalized.
  std::filesystem::remove(png);
  FreeImageLoader::FinalizeFreeImageLoader();
  benchmark::Shutdown();
  return 0;
}
