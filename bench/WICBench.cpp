// Decoding through the imaging back end, against GraphicsMagick called
// directly on the same bytes into a plain BGRA buffer. The difference is the
// back end's own work: the native-layout frame, the premultiplying
// conversion and the bitmap. The header query shows what reading no pixels
// costs.
#include <benchmark/benchmark.h>

#include <magick/api.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"
#include "wic/WICImageLoader.h"

namespace {

const std::string Files[] = {
    std::string(KORVANE_CORPUS_DIR) + "/jpeg/pillow-flower.jpg",
    std::string(KORVANE_CORPUS_DIR) + "/png/misc/libpng-rgb-alpha-8-sRGB.png",
    std::string(KORVANE_CORPUS_DIR) + "/jpeg/lomiri-Painting-Colors_6000x4000.jpg",
};

bool ThroughBackEnd(const std::string& file) {
  const auto name = vcl::UTF8ToString(file);
  vcl::TBitmap bitmap;
  int width = 0, height = 0, bits = 0;
  vcl::TWICImageFormat format = vcl::wifOther;
  if (!WICImageLoader::WICLoadImage(name, bitmap, width, height, bits, format)) return false;
  benchmark::DoNotOptimize(bitmap.ScanLine(0));
  return true;
}

bool Direct(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  ImageInfo* info = CloneImageInfo(nullptr);
  info->subimage = 0;
  info->subrange = 1;
  Image* image = BlobToImage(info, bytes.data(), bytes.size(), &exception);
  bool ok = image != nullptr;
  if (ok) {
    std::vector<unsigned char> pixels(image->columns * image->rows * 4);
    ok = DispatchImage(image, 0, 0, image->columns, image->rows, "BGRA", CharPixel, pixels.data(), &exception) != 0;
    benchmark::DoNotOptimize(pixels.data());
    DestroyImageList(image);
  }
  DestroyImageInfo(info);
  DestroyExceptionInfo(&exception);
  return ok;
}

void WICLoadImage(benchmark::State& state) {
  const auto& file = Files[state.range(0)];
  for (auto _ : state)
    if (!ThroughBackEnd(file)) state.SkipWithError("decode failed");
}

void DirectGraphicsMagick(benchmark::State& state) {
  const auto& file = Files[state.range(0)];
  for (auto _ : state)
    if (!Direct(file)) state.SkipWithError("decode failed");
}

void WICImageInfo(benchmark::State& state) {
  const auto name = vcl::UTF8ToString(Files[state.range(0)]);
  for (auto _ : state) {
    int width = 0, height = 0, bits = 0;
    if (!WICImageLoader::WICImageInfo(name, width, height, bits)) state.SkipWithError("no information");
  }
}

// Both ways in turn, swapping the order each time, so that the load of a
// shared machine weighs on both alike; the counter "ratio" is the back end's
// time over the direct calls' time.
void BackEndOverDirect(benchmark::State& state) {
  const auto& file = Files[state.range(0)];
  using Clock = std::chrono::steady_clock;
  Clock::duration backEnd{}, direct{};
  bool backEndFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool viaBackEnd = (turn == 0) == backEndFirst;
      const auto start = Clock::now();
      if (!(viaBackEnd ? ThroughBackEnd(file) : Direct(file))) state.SkipWithError("decode failed");
      (viaBackEnd ? backEnd : direct) += Clock::now() - start;
    }
    backEndFirst = !backEndFirst;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["backend_ms"] = ms(backEnd);
  state.counters["direct_ms"] = ms(direct);
  state.counters["ratio"] = ms(backEnd) / ms(direct);
}

BENCHMARK(WICLoadImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectGraphicsMagick)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BackEndOverDirect)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(WICImageInfo)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The back end's start also starts the codecs the direct side uses.
  WICImageLoader::InitializeWICImageLoader();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  WICImageLoader::FinalizeWICImageLoader();
  return 0;
}
