// The library's exports against the same work done directly with FreeImage
// and LibRaw, on the same large files, made at start in a temporary folder.
// Each pair runs in alternation inside one benchmark, the order swapped every
// iteration, so that a busy machine weighs on both sides alike; the counter
// "ratio" is our time over the other side's.
//
// `exports_bench --once MODE INPUT [OUTPUT]` does one load and exits, for
// measuring peak memory and whole-process time from outside:
//   none  loads nothing (the baseline);
//   load  a full-size KVN_LoadImageEx;
//   fit   KVN_LoadImageEx into 800 x 800 with the JPEG size hint and
//         Lanczos3, then KVN_SaveImage as JPEG into OUTPUT if given.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "CameraRaw.h"
#include "ExportsDirect.h"
#include "library/KorvaneFormats.h"
#include "library/KorvaneLibrary.h"
#include "vcl/SysUtils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t Lanczos3 = 5;
constexpr int32_t FitSize = 800;

TLoadOptionsEx Options(int32_t size, int32_t hint) {
  // The core's defaults, with the fit and the hint of the case.
  return TLoadOptionsEx{7, size, size, 1, 1, Lanczos3, hint, 1, 0};
}

std::u16string Wide(const fs::path& path) { return vcl::UTF8ToString(path.string()); }

// One export call: true when it made a bitmap, which is deleted at once.
bool Made(HBITMAP bitmap) {
  if (bitmap == nullptr) return false;
  DeleteObject(bitmap);
  return true;
}

bool LoadFile(const std::u16string& name, const TLoadOptionsEx& options) {
  TLoadResultEx result{};
  return Made(KVN_LoadImageEx(reinterpret_cast<LPCWSTR>(name.c_str()), &options, &result));
}

bool LoadMemory(const std::vector<char>& bytes, const TLoadOptionsEx& options) {
  TLoadResultEx result{};
  return Made(KVN_LoadImageFromMemoryEx(bytes.data(), bytes.size(), &options, &result));
}

// A caller's COM memory stream over the bytes, made once per pair and read
// from its beginning by every load, as the direct side reads its block.
struct TStreamRef {
  IStream* stream;
  explicit TStreamRef(const std::vector<char>& bytes)
      : stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()))) {}
  ~TStreamRef() {
    if (stream != nullptr) stream->Release();
  }
  TStreamRef(const TStreamRef&) = delete;
  TStreamRef& operator=(const TStreamRef&) = delete;
};

bool LoadStream(IStream* stream, const TLoadOptionsEx& options) {
  if (stream == nullptr) return false;
  TLoadResultEx result{};
  return Made(KVN_LoadImageFromStreamEx(stream, &options, &result));
}

std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `ours` and `theirs` in turn, `repeat` calls each per turn; reports the
// mean time of one call of each and their ratio.
void Pair(benchmark::State& state, const std::function<bool()>& ours, const std::function<bool()>& theirs,
          int oursRepeat = 1) {
  Clock::duration oursTotal{}, theirsTotal{};
  bool oursFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == oursFirst;
      const auto start = Clock::now();
      bool ok = true;
      if (mine)
        for (int i = 0; i < oursRepeat && ok; ++i) ok = ours();
      else
        ok = theirs();
      const auto time = Clock::now() - start;
      if (!ok) {
        state.SkipWithError(mine ? "export failed" : "direct call failed");
        return;
      }
      (mine ? oursTotal : theirsTotal) += time;
      if (mine) state.SetIterationTime(Milliseconds(time) / 1000.0 / oursRepeat);
    }
    oursFirst = !oursFirst;
  }
  const double n = static_cast<double>(state.iterations());
  const double oursMs = Milliseconds(oursTotal) / n / oursRepeat;
  const double theirsMs = Milliseconds(theirsTotal) / n;
  state.counters["ours_ms"] = oursMs;
  state.counters["theirs_ms"] = theirsMs;
  state.counters["ratio"] = theirsMs > 0 ? oursMs / theirsMs : 0.0;
}

void Register(const std::string& name, std::function<void(benchmark::State&)> body, int iterations) {
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

struct TInputs {
  fs::path detailJpeg, smoothJpeg, png, raw;
};

void RegisterAll(const TInputs& in, int iterations) {
  const TLoadOptionsEx full = Options(0, 0);
  const struct {
    const char* label;
    fs::path file;
  } decoded[] = {{"jpeg_detail", in.detailJpeg}, {"jpeg_smooth", in.smoothJpeg}, {"png", in.png}};

  // Full-size loads.
  for (const auto& [label, file] : decoded)
    Register(std::string("FullLoad/") + label, [=](benchmark::State& s) {
      Pair(s, [&] { return LoadFile(Wide(file), full); },
           [&] { return exports_direct::FreeImageLoad32(file.c_str()) != 0; });
    }, iterations);
  Register("FullLoad/raw", [=](benchmark::State& s) {
    Pair(s, [&] { return LoadFile(Wide(in.raw), full); },
         [&] { return exports_direct::LibRawLoad(in.raw.c_str()) != 0; });
  }, iterations * 4);  // a small picture: more turns for a steadier ratio

  // Fitting the 24-megapixel JPEGs into 800 x 800, with and without the hint,
  // from a file, a memory block and a stream. The direct side of the block
  // and the stream reads the same bytes from memory.
  for (const auto& [label, file] : {decoded[0], decoded[1]}) {
    const auto bytes = std::make_shared<const std::vector<char>>(ReadAll(file));
    for (const int32_t hint : {FitSize, 0}) {
      const std::string prefix = std::string("Fit800/") + label + (hint != 0 ? "/hint" : "/nohint");
      const TLoadOptionsEx fit = Options(FitSize, hint);
      // The smooth JPEG with the hint takes about 40 ms: more turns for a
      // steadier ratio.
      const int turns = std::string_view(label) == "jpeg_smooth" && hint != 0 ? iterations * 4 : iterations;
      const auto fitFile = [=] { return exports_direct::FreeImageFit(file.c_str(), hint, FitSize, FitSize) != 0; };
      const auto fitMemory = [=] {
        return exports_direct::FreeImageFitMemory(bytes->data(), bytes->size(), hint, FitSize, FitSize) != 0;
      };
      Register(prefix + "/file", [=](benchmark::State& s) { Pair(s, [&] { return LoadFile(Wide(file), fit); }, fitFile); },
               turns);
      Register(prefix + "/memory", [=](benchmark::State& s) { Pair(s, [&] { return LoadMemory(*bytes, fit); }, fitMemory); },
               turns);
      Register(prefix + "/stream", [=](benchmark::State& s) {
        const TStreamRef stream(*bytes);
        Pair(s, [&] { return LoadStream(stream.stream, fit); }, fitMemory);
      }, turns);
    }
  }

  // Header only against a full decode of the same file, both through the
  // exports; the information is asked ten times per turn for a steadier mean.
  for (const auto& [label, file] :
       {decoded[0], decoded[2], std::remove_cvref_t<decltype(decoded[0])>{"raw", in.raw}})
    Register(std::string("ImageInfo_vs_FullLoad/") + label, [=](benchmark::State& s) {
      const std::u16string name = Wide(file);
      Pair(s, [&] {
        int32_t format = 0, width = 0, height = 0, depth = 0;
        return KVN_ImageInfo(reinterpret_cast<LPCWSTR>(name.c_str()), &format, &width, &height, &depth) != 0;
      }, [&] { return LoadFile(name, full); }, 10);
    }, iterations);
}

// The thumbnail formats of the RAW pairs, with the save flags
// `korvane thumbnail` gives them.
struct TThumbnailFormat {
  const char* Name;
  int32_t Code;
  int32_t SaveFlags;
};
constexpr TThumbnailFormat ThumbnailPng{"png", KVN_FIF_PNG, 1};  // PNG_Z_BEST_SPEED
constexpr TThumbnailFormat ThumbnailJpeg{"jpg", KVN_FIF_JPEG, 0};

// A camera RAW thumbnail through KVN_ConvertImage into a square box, as
// `korvane thumbnail` makes it (metadata kept, never enlarged): `flags`
// chooses the embedded preview (0) or the sensor data
// (KVN_CONVERT_NO_PREVIEW).
bool RAWThumbnail(const std::u16string& source, const std::u16string& target, int32_t box,
                  const TThumbnailFormat& format, int32_t flags) {
  TConvertRequest request{};
  request.Size = sizeof request;
  request.SourceFileName = reinterpret_cast<LPCWSTR>(source.c_str());
  request.DestFileName = reinterpret_cast<LPCWSTR>(target.c_str());
  request.Format = format.Code;
  request.SaveFlags = format.SaveFlags;
  request.Width = request.Height = box;
  request.Filter = Lanczos3;
  request.Flags = flags | KVN_CONVERT_KEEP_METADATA | KVN_CONVERT_ONLY_SHRINK;
  request.Background = -1;
  TConvertResult result{};
  result.Size = sizeof result;
  return KVN_ConvertImage(&request, &result) != 0 && (result.PreviewUsed != 0) == (flags == 0);
}

// Preview against sensor data: the same size and orientation, "ratio" the
// preview's time over the sensor data's.
void RegisterRAWThumbnail(const std::string& label, const fs::path& raw, int32_t box, const TThumbnailFormat& format,
                          const fs::path& folder, int iterations) {
  const std::u16string source = Wide(raw);
  const std::u16string fromPreview = Wide(folder / ("thumbnail-preview." + std::string(format.Name)));
  const std::u16string fromSensor = Wide(folder / ("thumbnail-sensor." + std::string(format.Name)));
  Register(
      "RAWThumbnail/" + label + "/" + std::to_string(box) + "_" + format.Name + "/preview_vs_sensor",
      [=](benchmark::State& state) {
        Pair(
            state, [&] { return RAWThumbnail(source, fromPreview, box, format, 0); },
            [&] { return RAWThumbnail(source, fromSensor, box, format, KVN_CONVERT_NO_PREVIEW); });
      },
      iterations);
}

// Saving into a folder of 20 000 files against saving into an empty one,
// ten small PNGs a turn each: a save that read the whole folder each time
// (to clear what killed writers left) would make "ratio" grow with the
// folder.
void RegisterSaveIntoFullFolder(const fs::path& folder, int iterations) {
  const fs::path full = folder / "full-folder", empty = folder / "empty-folder";
  fs::create_directories(full);
  fs::create_directories(empty);
  for (int i = 0; i < 20000; ++i)
    if (const fs::path file = full / ("photo" + std::to_string(i) + ".jpg"); !fs::exists(file)) std::ofstream{file};
  const std::u16string sample = Wide(fs::path(KORVANE_CORPUS_DIR) / "png/misc/vips-sample.png");
  TLoadOptionsEx options = Options(128, 0);
  TLoadResultEx result{};
  const std::shared_ptr<std::remove_pointer_t<HBITMAP>> bitmap(
      KVN_LoadImageEx(reinterpret_cast<LPCWSTR>(sample.c_str()), &options, &result),
      [](HBITMAP b) {
        if (b != nullptr) DeleteObject(b);
      });
  const auto saves = [bitmap](const fs::path& into) {
    for (int i = 0; i < 10; ++i) {
      const std::u16string target = Wide(into / ("thumbnail" + std::to_string(i) + ".png"));
      if (bitmap == nullptr || KVN_SaveImage(reinterpret_cast<LPCWSTR>(target.c_str()), bitmap.get(), KVN_FIF_PNG,
                                             0, 0, -1) == 0)
        return false;
    }
    return true;
  };
  Register(
      "Save/10_png/full_vs_empty_folder",
      [=](benchmark::State& state) { Pair(state, [&] { return saves(full); }, [&] { return saves(empty); }); },
      iterations);
}

// One load for the outside measurements; see the top of the file.
int Once(std::string_view mode, const fs::path& input, const char* output) {
  const std::u16string name = Wide(input);
  if (mode == "none") return 0;
  TLoadOptionsEx options = mode == "fit" ? Options(FitSize, FitSize) : Options(0, 0);
  TLoadResultEx result{};
  HBITMAP bitmap = KVN_LoadImageEx(reinterpret_cast<LPCWSTR>(name.c_str()), &options, &result);
  if (bitmap == nullptr) return 1;
  bool ok = true;
  if (output != nullptr) {
    const std::u16string target = Wide(output);
    ok = KVN_SaveImage(reinterpret_cast<LPCWSTR>(target.c_str()), bitmap, KVN_FIF_JPEG, 0, 0, -1) != 0;
  }
  DeleteObject(bitmap);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--once") return Once(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);

  // Inputs: a folder named by the environment (so that a script can reuse
  // them) or a fresh temporary one, removed at the end.
  const char* given = std::getenv("KORVANE_BENCH_INPUTS");
  const fs::path folder =
      given != nullptr ? fs::path(given) : fs::temp_directory_path() / ("korvane-exports-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path corpus(KORVANE_CORPUS_DIR);
  const TInputs inputs{folder / "detail_6000x4000.jpg", corpus / "jpeg/lomiri-Painting-Colors_6000x4000.jpg",
                       folder / "painting_6000x4000.png", corpus / "raw/canon_550d_linear_colorchart.dng"};
  // 8.2 megapixels, 3:2, as the sensor of an 8-megapixel camera.
  const fs::path camera = folder / "camera_3504x2336.dng";
  if ((!fs::exists(inputs.detailJpeg) && !exports_direct::WriteDetailedJpeg(inputs.detailJpeg.c_str())) ||
      (!fs::exists(inputs.png) && !exports_direct::WritePng(inputs.smoothJpeg.c_str(), inputs.png.c_str())) ||
      (!fs::exists(camera) && !camera_raw::WriteCameraRaw(inputs.smoothJpeg.c_str(), camera.c_str(), 3504, 2336))) {
    std::fprintf(stderr, "could not write the inputs into %s\n", folder.c_str());
    return 1;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--inputs-only") return 0;

  benchmark::Initialize(&argc, argv);
  const char* iterations = std::getenv("KORVANE_BENCH_ITERATIONS");
  const int turns = iterations != nullptr ? std::max(1, std::atoi(iterations)) : 5;
  RegisterAll(inputs, turns);
  RegisterRAWThumbnail("scanner_nef", corpus / "raw/nikon_coolscan_iv_ed_scanner.nef", 200, ThumbnailPng, folder,
                       turns);
  for (const TThumbnailFormat& format : {ThumbnailPng, ThumbnailJpeg})
    RegisterRAWThumbnail("camera_dng", camera, 800, format, folder, turns);
  RegisterSaveIntoFullFolder(folder, turns);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (given == nullptr) fs::remove_all(folder);
  return 0;
}
