// Decoding in worker processes (the default) against decoding in the calling
// process, call for call, pairs in alternation.
//
// The decoding place is chosen once per process (KORVANE_ISOLATION is read at
// the first load), so the in-process side runs in a second copy of this
// program, started with KORVANE_ISOLATION=off and driven over two pipes: for
// each turn one side makes the call and times it itself, then the other, the
// order swapped every turn. Neither side's time includes the pipe or the
// other process; both share the machine's load alike.
//
//   isolation_bench [benchmark options]   the pairs (inputs as exports_bench
//                                         makes them, KORVANE_BENCH_INPUTS)
//   isolation_bench --first FILE          one process's first full load of
//                                         FILE, in milliseconds on stdout
//                                         (bench/run.sh runs it both ways)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/KorvaneLibrary.h"
#include "vcl/SysUtils.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t Lanczos3 = 5;
constexpr int32_t FitSize = 800;

TLoadOptionsEx Options(int32_t size, int32_t hint) { return TLoadOptionsEx{7, size, size, 1, 1, Lanczos3, hint, 1, 0}; }

std::u16string Wide(const fs::path& path) { return vcl::UTF8ToString(path.string()); }

bool Made(HBITMAP bitmap) {
  if (bitmap == nullptr) return false;
  DeleteObject(bitmap);
  return true;
}

std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class TSource { File, Memory, Stream, Info };

// One case: a file, how it reaches the library, the options, and how many
// calls make one turn (small pictures take several for a steadier time).
struct TCase {
  std::string Name;
  fs::path File;
  TSource Source;
  TLoadOptionsEx Load;
  int Calls = 1;
};

struct TInputs {
  fs::path Jpeg, Raw, SmallPng;
};

TInputs Inputs() {
  const char* folder = std::getenv("KORVANE_BENCH_INPUTS");
  const fs::path inputs = folder != nullptr ? fs::path(folder) : fs::path(".");
  const fs::path corpus(KORVANE_CORPUS_DIR);
  return {inputs / "detail_6000x4000.jpg", corpus / "raw/canon_550d_linear_colorchart.dng",
          inputs / "small_128x128.png"};
}

std::vector<TCase> Cases(const TInputs& in) {
  const TLoadOptionsEx full = Options(0, 0), fit = Options(FitSize, FitSize);
  return {
      {"FullLoad/jpeg_24mp/file", in.Jpeg, TSource::File, full},
      {"FullLoad/jpeg_24mp/memory", in.Jpeg, TSource::Memory, full},
      {"FullLoad/jpeg_24mp/stream", in.Jpeg, TSource::Stream, full},
      {"Fit800/jpeg_24mp/hint/file", in.Jpeg, TSource::File, fit},
      {"Fit800/jpeg_24mp/hint/memory", in.Jpeg, TSource::Memory, fit},
      {"Fit800/jpeg_24mp/hint/stream", in.Jpeg, TSource::Stream, fit},
      {"FullLoad/raw/file", in.Raw, TSource::File, full},
      {"FullLoad/png_128/file", in.SmallPng, TSource::File, full, 20},
      {"FullLoad/png_128/memory", in.SmallPng, TSource::Memory, full, 20},
      {"ImageInfo/jpeg_24mp", in.Jpeg, TSource::Info, full, 20},
  };
}

// Runs a case's calls once; milliseconds per call, or a negative number when
// a call failed.
class TRunner {
 public:
  explicit TRunner(const TCase& c) : FCase(c), FName(Wide(c.File)) {
    if (c.Source == TSource::Memory || c.Source == TSource::Stream) FBytes = ReadAll(c.File);
    if (c.Source == TSource::Stream)
      FStream = SHCreateMemStream(reinterpret_cast<const BYTE*>(FBytes.data()), static_cast<UINT>(FBytes.size()));
  }
  ~TRunner() {
    if (FStream != nullptr) FStream->Release();
  }
  TRunner(const TRunner&) = delete;
  TRunner& operator=(const TRunner&) = delete;

  double Run() {
    const auto start = Clock::now();
    for (int i = 0; i < FCase.Calls; ++i)
      if (!Call()) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / FCase.Calls;
  }

 private:
  bool Call() {
    TLoadResultEx result{};
    const auto name = reinterpret_cast<LPCWSTR>(FName.c_str());
    switch (FCase.Source) {
      case TSource::File:
        return Made(KVN_LoadImageEx(name, &FCase.Load, &result));
      case TSource::Memory:
        return Made(KVN_LoadImageFromMemoryEx(FBytes.data(), FBytes.size(), &FCase.Load, &result));
      case TSource::Stream: {
        if (FStream == nullptr) return false;
        LARGE_INTEGER zero{};
        FStream->Seek(zero, STREAM_SEEK_SET, nullptr);
        return Made(KVN_LoadImageFromStreamEx(FStream, &FCase.Load, &result));
      }
      case TSource::Info: {
        int32_t format = 0, width = 0, height = 0, depth = 0;
        return KVN_ImageInfo(name, &format, &width, &height, &depth) != 0;
      }
    }
    return false;
  }

  const TCase& FCase;
  std::u16string FName;
  std::vector<char> FBytes;
  IStream* FStream = nullptr;
};

bool ReadExactly(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteExactly(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

// The in-process side: case numbers in on stdin, times out on stdout.
int Serve() {
  const auto cases = Cases(Inputs());
  std::vector<std::unique_ptr<TRunner>> runners(cases.size());
  std::uint32_t index = 0;
  while (ReadExactly(STDIN_FILENO, &index, sizeof index)) {
    double ms = -1;
    if (index < cases.size()) {
      if (!runners[index]) runners[index] = std::make_unique<TRunner>(cases[index]);
      ms = runners[index]->Run();
    }
    if (!WriteExactly(STDOUT_FILENO, &ms, sizeof ms)) return 1;
  }
  return 0;
}

// The second copy of this program, decoding in process.
class TInProcessSide {
 public:
  TInProcessSide() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env{"KORVANE_ISOLATION=off"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "KORVANE_ISOLATION=", 18) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string(), serve = "--serve";
    char* argv[] = {self.data(), serve.data(), nullptr};
    if (posix_spawn(&FChild, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) FChild = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    FTo = in[1];
    FFrom = out[0];
  }
  ~TInProcessSide() {
    if (FTo >= 0) ::close(FTo);
    if (FFrom >= 0) ::close(FFrom);
    if (FChild > 0) ::waitpid(FChild, nullptr, 0);
  }
  TInProcessSide(const TInProcessSide&) = delete;
  TInProcessSide& operator=(const TInProcessSide&) = delete;

  double Run(std::uint32_t index) {
    double ms = -1;
    if (FChild <= 0 || !WriteExactly(FTo, &index, sizeof index) || !ReadExactly(FFrom, &ms, sizeof ms)) return -1;
    return ms;
  }

 private:
  pid_t FChild = -1;
  int FTo = -1, FFrom = -1;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Isolated and in-process in turn; counters: the medians of each side per
// call, their ratio, and the added time per call.
void Pair(benchmark::State& state, TInProcessSide& inProcess, const TCase& c, std::uint32_t index) {
  TRunner isolated(c);
  // One warm-up call each: the worker's start and the first binding of the
  // back ends are measured apart (--first).
  if (isolated.Run() < 0 || inProcess.Run(index) < 0) {
    state.SkipWithError("a call failed");
    return;
  }
  std::vector<double> ours, theirs;
  bool isolatedFirst = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (isolatedFirst) {
      a = isolated.Run();
      b = inProcess.Run(index);
    } else {
      b = inProcess.Run(index);
      a = isolated.Run();
    }
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "isolated call failed" : "in-process call failed");
      return;
    }
    ours.push_back(a);
    theirs.push_back(b);
    state.SetIterationTime(a / 1000.0);
    isolatedFirst = !isolatedFirst;
  }
  const double oursMs = Median(ours), theirsMs = Median(theirs);
  state.counters["isolated_ms"] = oursMs;
  state.counters["in_process_ms"] = theirsMs;
  state.counters["added_ms"] = oursMs - theirsMs;
  state.counters["ratio"] = theirsMs > 0 ? oursMs / theirsMs : 0.0;
}

int First(const char* file) {
  const std::u16string name = Wide(file);
  const TLoadOptionsEx options = Options(0, 0);
  TLoadResultEx result{};
  const auto start = Clock::now();
  const bool ok = Made(KVN_LoadImageEx(reinterpret_cast<LPCWSTR>(name.c_str()), &options, &result));
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--serve") return Serve();
  if (argc >= 3 && std::string_view(argv[1]) == "--first") return First(argv[2]);

  const auto cases = Cases(Inputs());
  for (const auto& c : cases)
    if (!fs::exists(c.File)) {
      std::fprintf(stderr, "missing input %s (bench/run.sh makes the inputs)\n", c.File.c_str());
      return 1;
    }
  TInProcessSide inProcess;
  benchmark::Initialize(&argc, argv);
  const char* iterations = std::getenv("KORVANE_BENCH_ITERATIONS");
  const int turns = iterations != nullptr ? std::max(1, std::atoi(iterations)) : 9;
  for (std::uint32_t i = 0; i < cases.size(); ++i)
    benchmark::RegisterBenchmark(cases[i].Name.c_str(),
                                 [&inProcess, &cases, i](benchmark::State& s) { Pair(s, inProcess, cases[i], i); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(turns);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
