// Decoding a camera RAW file through the LibRaw back end, against the same
// LibRaw calls made directly on the same file with the same settings. The
// difference is the back end's own work: the bitmap and the transfer into it.
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <string>

#include "libraw/LibRawLoader.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

namespace {

const std::string File = std::string(KORVANE_CORPUS_DIR) + "/raw/canon_550d_linear_colorchart.dng";

void LibRawLoadImage(benchmark::State& state) {
  const auto name = vcl::UTF8ToString(File);
  const int half = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vcl::TBitmap bitmap;
    int width = 0, height = 0;
    if (!LibRawLoader::LibRawLoadImage(name, bitmap, half, 1, width, height)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

void DirectLibRaw(benchmark::State& state) {
  const int half = static_cast<int>(state.range(0));
  for (auto _ : state) {
    libraw_data_t* data = libraw_init(0);
    if (libraw_open_file(data, File.c_str()) != 0) state.SkipWithError("open failed");
    data->params.half_size = half;
    data->params.use_camera_wb = 1;
    libraw_unpack(data);
    libraw_dcraw_process(data);
    int error = 0;
    libraw_processed_image_t* picture = libraw_dcraw_make_mem_image(data, &error);
    benchmark::DoNotOptimize(picture);
    libraw_dcraw_clear_mem(picture);
    libraw_close(data);
  }
}

BENCHMARK(LibRawLoadImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(DirectLibRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  LibRawLoader::InitializeLibRawLoader();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  LibRawLoader::FinalizeLibRawLoader();
  return 0;
}
