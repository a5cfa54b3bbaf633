// Decoding a camera RAW file through the LibRaw back end, against the same
// LibRaw calls made directly on the same file with the same settings. The
// difference is the back end's own work: the bitmap and the transfer into it.
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <chrono>
#include <string>

#include "libraw/LibRawLoader.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

namespace {

const std::string File = std::string(KORVANE_CORPUS_DIR) + "/raw/canon_550d_linear_colorchart.dng";

bool ThroughBackEnd(int half) {
  static const auto name = vcl::UTF8ToString(File);
  vcl::TBitmap bitmap;
  int width = 0, height = 0;
  if (!LibRawLoader::LibRawLoadImage(name, bitmap, half, 1, width, height)) return false;
  benchmark::DoNotOptimize(bitmap.ScanLine(0));
  return true;
}

bool Direct(int half) {
  libraw_data_t* data = libraw_init(0);
  bool ok = libraw_open_file(data, File.c_str()) == 0;
  data->params.half_size = half;
  data->params.use_camera_wb = 1;
  ok = ok && libraw_unpack(data) == 0 && libraw_dcraw_process(data) == 0;
  int error = 0;
  libraw_processed_image_t* picture = ok ? libraw_dcraw_make_mem_image(data, &error) : nullptr;
  benchmark::DoNotOptimize(picture);
  if (picture != nullptr) libraw_dcraw_clear_mem(picture);
  libraw_close(data);
  return picture != nullptr;
}

void LibRawLoadImage(benchmark::State& state) {
  const int half = static_cast<int>(state.range(0));
  for (auto _ : state)
    if (!ThroughBackEnd(half)) state.SkipWithError("decode failed");
}

void DirectLibRaw(benchmark::State& state) {
  const int half = static_cast<int>(state.range(0));
  for (auto _ : state)
    if (!Direct(half)) state.SkipWithError("decode failed");
}

// Both ways in turn, swapping the order each time, so that the load of a
// shared machine weighs on both alike; the counter "ratio" is the back end's
// time over the direct calls' time.
void BackEndOverDirect(benchmark::State& state) {
  const int half = static_cast<int>(state.range(0));
  using Clock = std::chrono::steady_clock;
  Clock::duration backEnd{}, direct{};
  bool backEndFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool viaBackEnd = (turn == 0) == backEndFirst;
      const auto start = Clock::now();
      if (!(viaBackEnd ? ThroughBackEnd(half) : Direct(half))) state.SkipWithError("decode failed");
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

BENCHMARK(LibRawLoadImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(DirectLibRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BackEndOverDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace

int main(int argc, char** argv) {
  LibRawLoader::InitializeLibRawLoader();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  LibRawLoader::FinalizeLibRawLoader();
  return 0;
}
