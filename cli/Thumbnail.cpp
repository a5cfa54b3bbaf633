// korvane thumbnail: each file decoded through the whole load chain (camera
// RAW files included), fitted into the requested size and saved into the
// output folder as <stem>.<ext>. Files are worked on in parallel; a failed
// file never stops the others, and all failures are listed at the end.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Commands.h"
#include "Files.h"
#include "library/KorvaneLibrary.h"

namespace KorvaneTool {

namespace {

namespace fs = std::filesystem;

constexpr BOOL True = -1;
constexpr BOOL False = 0;

struct TJob {
  fs::path Input;
  fs::path Output;
  std::string Failure;  // empty while the file is fine
};

// A one-line progress bar on the error stream, drawn only on a terminal.
class TProgress {
 public:
  explicit TProgress(size_t total) : FTotal(total), FShown(total > 0 && ::isatty(STDERR_FILENO) == 1) { Draw(); }
  ~TProgress() {
    if (FShown) std::fputs("\r\033[K", stderr);
  }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Step() {
    const std::lock_guard lock(FMutex);
    ++FDone;
    Draw();
  }

 private:
  void Draw() const {
    if (!FShown) return;
    constexpr size_t Width = 40;
    const size_t filled = FDone * Width / FTotal;
    std::string bar(filled, '#');
    bar.resize(Width, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), FDone, FTotal);
    std::fflush(stderr);
  }

  std::mutex FMutex;
  size_t FTotal;
  size_t FDone = 0;
  bool FShown;
};

// The files named, a folder standing for the regular files in it (hidden
// ones left out), in name order. A folder that cannot be read is a failure.
std::vector<TJob> CollectJobs(const std::vector<fs::path>& arguments) {
  std::vector<TJob> jobs;
  for (const auto& argument : arguments) {
    std::error_code error;
    if (!fs::is_directory(argument, error)) {
      jobs.push_back({argument, {}, {}});
      continue;
    }
    std::vector<fs::path> files;
    for (fs::directory_iterator it(argument, error), end; !error && it != end; it.increment(error)) {
      const auto& path = it->path();
      const bool hidden = path.filename().native().starts_with(fs::path::value_type{'.'});
      if (!hidden && it->is_regular_file(error)) files.push_back(path);
    }
    if (error) {
      jobs.push_back({argument, {}, error.message()});
      continue;
    }
    std::ranges::sort(files);
    for (auto& file : files) jobs.push_back({std::move(file), {}, {}});
  }
  return jobs;
}

// Each output name once: a second input with the same stem would overwrite
// the first one's thumbnail. And a thumbnail never replaces an input file
// (thumbnails written into the folder they are made from).
void AssignOutputs(std::vector<TJob>& jobs, const fs::path& folder, const TFormat& format) {
  std::error_code error;
  std::set<fs::path> inputs;
  for (const auto& job : jobs) inputs.insert(fs::weakly_canonical(job.Input, error));
  std::map<fs::path, const fs::path*> taken;
  for (auto& job : jobs) {
    if (!job.Failure.empty()) continue;
    fs::path name = job.Input.stem();
    name += ".";
    name += format.Extension();
    job.Output = folder / name;
    const auto key = fs::weakly_canonical(job.Output, error);
    if (inputs.contains(key)) {
      job.Failure = "its thumbnail " + PathText(job.Output) + " would replace a file being read";
    } else if (const auto [it, added] = taken.emplace(key, &job.Input); !added) {
      job.Failure = "same thumbnail name as " + PathText(*it->second);
    }
  }
}

// Half-size RAW decoding when the thumbnail needs no more than half of the
// picture: four times less work. Only a name that no raster format claims
// (.nef, .cr2, .dng...) is asked about, since for the others the header query
// would be a second read of the file for nothing.
BOOL HalfSizeSuffices(const fs::path& file, const TLibraryName& name, const TSize& size) {
  const TFormat* named = FormatFromFileName(file);
  if (named != nullptr && named->Code != KVN_FIF_RAW) return False;
  int32_t format = -1, width = 0, height = 0, depth = 0;
  if (!KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth) || format != KVN_FIF_RAW) return False;
  if (width <= 0 || height <= 0) return False;
  const double scale = std::min(static_cast<double>(size.Width) / width, static_cast<double>(size.Height) / height);
  return scale <= 0.5 ? True : False;
}

// The reason a thumbnail could not be made, or empty when it was written.
std::string MakeThumbnail(const TJob& job, const TSize& size, const TFormat& format) {
  if (auto problem = InputProblem(job.Input)) return *problem;
  const auto name = LibraryName(job.Input);
  if (!name) return "file name is not valid UTF-8";
  // The JPEG size hint lets the decoder skip detail the thumbnail drops.
  const TLoadOptionsEx load{KVN_LOADERS_ALL, size.Width, size.Height, True, True, 5,
                            std::max(size.Width, size.Height), True, HalfSizeSuffices(job.Input, *name, size)};
  TLoadResultEx result{};
  const TUniqueBitmap bitmap(KVN_LoadImageEx(name->c_str(), &load, &result));
  if (!bitmap) return "cannot decode: not a recognised image, or damaged";
  if (auto problem = OutputProblem(job.Output)) return "cannot write " + PathText(job.Output) + ": " + *problem;
  const auto target = LibraryName(job.Output);
  if (!target) return "output name is not valid UTF-8";
  if (!KVN_SaveImage(target->c_str(), bitmap.get(), format.Code, 0, KVN_ENGINE_FREEIMAGE, False))
    return "cannot write " + PathText(job.Output) + " as " + std::string(format.Description);
  return {};
}

}  // namespace

int RunThumbnail(const TThumbnailOptions& options) {
  const TFormat& format = options.Format ? *options.Format : *FormatByName("png");
  std::vector<TJob> jobs = CollectJobs(options.Files);

  std::error_code error;
  fs::create_directories(options.OutputFolder, error);
  if (error) {
    ReportFailure(options.OutputFolder, error.message());
    return 1;
  }
  AssignOutputs(jobs, options.OutputFolder, format);

  unsigned threads = options.Jobs != 0 ? options.Jobs : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, jobs.size()));
  {
    TProgress progress(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i)
      workers.emplace_back([&] {
        for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
          auto& job = jobs[k];
          if (job.Failure.empty()) {
            try {
              job.Failure = MakeThumbnail(job, options.Size, format);
            } catch (const std::exception& failure) {
              job.Failure = failure.what();
            } catch (...) {
              job.Failure = "unexpected error";
            }
          }
          progress.Step();
        }
      });
  }

  size_t failed = 0;
  for (const auto& job : jobs) {
    if (job.Failure.empty()) continue;
    ReportFailure(job.Input, job.Failure);
    ++failed;
  }
  std::cout << "thumbnail: " << jobs.size() - failed << " of " << jobs.size() << " written to "
            << PathText(options.OutputFolder) << (failed ? ", " + std::to_string(failed) + " failed" : "") << '\n';
  std::cout.flush();
  return failed ? 1 : 0;
}

}  // namespace KorvaneTool
