// korvane thumbnail: each file converted by the library (turned by its EXIF
// orientation, a camera RAW file from its embedded preview when that fills
// the box), fitted into the requested box and saved into the output folder
// as <stem>.<ext>, or under a name pattern, with its colour profile and EXIF. Files are worked on
// in parallel; a failed file never stops the others, and all failures are
// listed at the end. In folders, files that are no pictures are skipped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "Commands.h"
#include "Decoding.h"
#include "Files.h"
#include "libraw/LibRawFunctions.h"
#include "library/KorvaneLibrary.h"
#include "wic/WICContainers.h"

namespace KorvaneTool {

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr BOOL True = -1;
constexpr BOOL False = 0;
// FreeImage's PNG_Z_BEST_SPEED: zlib level 1.
constexpr int32_t PngFastest = 1;

struct TJob {
  fs::path Input;
  fs::path Subfolder;   // of the folder named, for files found in its subfolders
  bool InFolder = false;  // found in a folder rather than named
  fs::path Output;
  std::string Failure;  // empty while the file is fine
  bool Skipped = false;  // not a picture, found in a folder
};

// Where thumbnails go: a folder and, optionally, a name pattern.
struct TOutputRule {
  fs::path Folder;
  std::string Pattern;  // empty: <stem>.<ext>; else %s stands for the stem
};

TOutputRule OutputRule(const fs::path& output) {
  const std::string text = PathText(output.filename());
  if (text.find("%s") == std::string::npos) return {output, {}};
  return {output.parent_path().empty() ? fs::path(".") : output.parent_path(), text};
}

// Text cut to a number of columns, counting each UTF-8 character as one.
std::string FitColumns(const std::string& text, size_t columns) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == columns) return text.substr(0, i);
  }
  return text;
}

// A one-line progress display on the error stream, drawn only when that is a
// terminal and kept to its width: a bar, the count, the rate, the time left
// and the file last started.
class TProgress {
 public:
  explicit TProgress(size_t total)
      : FTotal(total), FColumns(total > 0 ? ErrorTerminalWidth() : 0), FStart(TClock::now()) {
    Draw();
  }
  ~TProgress() {
    if (FColumns > 0) std::fputs("\r\033[K", stderr);
  }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Begin(const fs::path& file) {
    if (FColumns == 0) return;
    const std::lock_guard lock(FMutex);
    FCurrent = PathText(file.filename());
    Draw();
  }
  void Step() {
    const std::lock_guard lock(FMutex);
    ++FDone;
    Draw();
  }

 private:
  void Draw() const {
    if (FColumns == 0) return;
    // The last column left free: writing into it wraps some terminals.
    const size_t room = static_cast<size_t>(FColumns) - 1;
    std::string line;
    const size_t barWidth = std::min<size_t>(30, room / 4);
    if (barWidth >= 5) {
      std::string bar(FDone * barWidth / FTotal, '#');
      bar.resize(barWidth, '.');
      line = "[" + bar + "] ";
    }
    line += std::to_string(FDone) + "/" + std::to_string(FTotal);
    const double seconds = std::chrono::duration<double>(TClock::now() - FStart).count();
    if (FDone > 0 && seconds > 0) {
      const double rate = static_cast<double>(FDone) / seconds;
      const auto left = static_cast<long>(std::lround(static_cast<double>(FTotal - FDone) / rate));
      char text[64];
      std::snprintf(text, sizeof text, "  %.1f/s  %ld:%02ld left", rate, left / 60, left % 60);
      line += text;
    }
    if (!FCurrent.empty()) line += "  " + FCurrent;
    std::fprintf(stderr, "\r%s\033[K", FitColumns(line, room).c_str());
    std::fflush(stderr);
  }

  std::mutex FMutex;
  size_t FTotal;
  size_t FDone = 0;
  int FColumns;  // 0: not drawn
  TClock::time_point FStart;
  std::string FCurrent;
};

bool Hidden(const fs::path& path) { return path.filename().native().starts_with(fs::path::value_type{'.'}); }

// The files named, a folder standing for the regular files in it (and with
// recursion in its subfolders; hidden ones left out), in name order. A
// folder that cannot be read is a failure.
std::vector<TJob> CollectJobs(const std::vector<fs::path>& arguments, bool recursive) {
  std::vector<TJob> jobs;
  for (const auto& argument : arguments) {
    std::error_code error;
    if (!fs::is_directory(argument, error)) {
      jobs.push_back({argument, {}, false, {}, {}});
      continue;
    }
    std::vector<fs::path> files;
    if (recursive) {
      fs::recursive_directory_iterator it(argument, error), end;
      for (; !error && it != end; it.increment(error)) {
        if (Hidden(it->path())) {
          if (it->is_directory(error)) it.disable_recursion_pending();
          continue;
        }
        if (it->is_regular_file(error)) files.push_back(it->path());
      }
    } else {
      for (fs::directory_iterator it(argument, error), end; !error && it != end; it.increment(error))
        if (!Hidden(it->path()) && it->is_regular_file(error)) files.push_back(it->path());
    }
    if (error) {
      jobs.push_back({argument, {}, false, {}, error.message()});
      continue;
    }
    std::ranges::sort(files);
    for (auto& file : files) {
      fs::path subfolder = file.parent_path().lexically_relative(argument);
      if (subfolder == ".") subfolder.clear();
      jobs.push_back({std::move(file), std::move(subfolder), true, {}, {}});
    }
  }
  return jobs;
}

std::string ReplaceStem(const std::string& pattern, const std::string& stem) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "%s") == 0) {
      name += stem;
      ++i;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

bool InList(std::span<const std::u16string_view> list, const std::u16string& extension) {
  return std::ranges::find(list, extension) != list.end();
}

// Whether a name says the file is a picture: an extension of a format the
// load chain knows.
bool PictureName(const fs::path& file) {
  if (FormatFromFileName(file) != nullptr) return true;
  std::u16string extension = file.extension().u16string();
  for (auto& c : extension)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return InList(LibRawFunctions::RAWExtensions(), extension) ||
         InList(WICImageLoader::WICOnlyExtensions(), extension);
}

// Each output name once: a second input whose name gives the same
// thumbnail name gets <name>.<its extension>.<ext> (and then a number). A
// thumbnail never replaces an input file (thumbnails written into the folder
// they are made from).
void AssignOutputs(std::vector<TJob>& jobs, const TOutputRule& rule, const TFormat& format) {
  std::error_code error;
  std::set<fs::path> inputs;
  for (const auto& job : jobs) inputs.insert(fs::weakly_canonical(job.Input, error));
  std::set<fs::path> taken;
  // Files whose names say they are pictures choose first: a file that turns
  // out to be none (and is skipped) must not push a picture's thumbnail to a
  // longer name.
  std::vector<TJob*> order;
  for (auto& job : jobs)
    if (!job.InFolder || PictureName(job.Input)) order.push_back(&job);
  for (auto& job : jobs)
    if (job.InFolder && !PictureName(job.Input)) order.push_back(&job);
  for (TJob* const pointer : order) {
    TJob& job = *pointer;
    if (!job.Failure.empty()) continue;
    const fs::path folder = rule.Folder / job.Subfolder;
    fs::path name;
    if (rule.Pattern.empty()) {
      name = job.Input.stem();
      name += ".";
      name += format.Extension();
    } else {
      name = PathFromArgument(ReplaceStem(rule.Pattern, PathText(job.Input.stem())));
    }
    const fs::path stem = name.stem(), extension = name.extension();
    job.Output = folder / name;
    if (taken.contains(fs::weakly_canonical(job.Output, error)) && !job.Input.extension().empty()) {
      fs::path other = stem;
      other += job.Input.extension();
      other += extension;
      job.Output = folder / other;
    }
    for (int number = 2; taken.contains(fs::weakly_canonical(job.Output, error)); ++number) {
      fs::path other = stem;
      other += "-";
      other += std::to_string(number);
      other += extension;
      job.Output = folder / other;
    }
    const auto key = fs::weakly_canonical(job.Output, error);
    if (inputs.contains(key))
      job.Failure = "its thumbnail " + PathText(job.Output) + " would replace a file being read";
    else
      taken.insert(key);
  }
}

// The box to fit into, for the picture as shown. With one side free, the
// other is bound by the picture's longer side over its shorter, whichever
// way the picture turns: never the side that binds, and small enough for
// the JPEG size hint, which needs both.
TSize Box(const TThumbnailSize& size, int32_t width, int32_t height) {
  constexpr int32_t Largest = 65535;
  if (size.Width > 0 && size.Height > 0) return {size.Width, size.Height};
  if (width <= 0 || height <= 0)
    return {size.Width > 0 ? size.Width : Largest, size.Height > 0 ? size.Height : Largest};
  const double ratio = static_cast<double>(std::max(width, height)) / std::min(width, height);
  const int32_t bound = size.Width > 0 ? size.Width : size.Height;
  const auto other =
      static_cast<int32_t>(std::clamp(std::ceil(bound * ratio), 1.0, static_cast<double>(Largest)));
  return size.Width > 0 ? TSize{size.Width, other} : TSize{other, size.Height};
}

struct TSaving {
  const TFormat& Format;
  int32_t Flags;
  TColour Background;
  int32_t ConvertFlags;  // KVN_CONVERT_ bits
};

// The reason a thumbnail could not be made, or empty when it was written.
// Undecodable files found in a folder whose names say they are no pictures
// are marked skipped.
std::string MakeThumbnail(TJob& job, const TThumbnailSize& size, const TSaving& saving) {
  if (auto problem = InputProblem(job.Input)) return *problem;
  const auto name = LibraryName(job.Input);
  if (!name) return "file name is not valid UTF-8";
  // The header query runs in a worker: a file whose decoder crashes, hangs
  // or claims too many pixels is named before the conversion reads it.
  int32_t format = -1, width = 0, height = 0, depth = 0;
  if (!KVN_ImageInfo(name->c_str(), &format, &width, &height, &depth)) {
    if (auto failure = DecoderFailure()) return *failure;
    job.Skipped = job.InFolder && !PictureName(job.Input);
    return "cannot decode: not a recognised image, or damaged";
  }
  if (auto claim = ClaimsTooMany(width, height)) return *claim;
  std::error_code error;
  if (!job.Subfolder.empty()) fs::create_directories(job.Output.parent_path(), error);
  if (error) return "cannot write " + PathText(job.Output) + ": " + error.message();
  if (auto problem = OutputProblem(job.Output)) return "cannot write " + PathText(job.Output) + ": " + *problem;
  const auto target = LibraryName(job.Output);
  if (!target) return "output name is not valid UTF-8";

  const TSize box = Box(size, width, height);
  TConvertRequest request{};
  request.Size = sizeof request;
  request.SourceFileName = name->c_str();
  request.DestFileName = target->c_str();
  request.Format = saving.Format.Code;
  request.SaveFlags = saving.Flags;
  request.Width = box.Width;
  request.Height = box.Height;
  request.Filter = 5;  // Lanczos3
  request.Flags = saving.ConvertFlags;
  request.Background = ColourReference(saving.Background);
  TConvertResult result{};
  result.Size = sizeof result;
  if (KVN_ConvertImage(&request, &result)) return {};
  if (auto failure = DecoderFailure()) return *failure;
  if (WriteFailed())
    return "cannot write " + PathText(job.Output) + " as " + std::string(saving.Format.Description);
  job.Skipped = job.InFolder && !PictureName(job.Input);
  return "cannot decode: not a recognised image, or damaged";
}

}  // namespace

int RunThumbnail(const TThumbnailOptions& options) {
  const TOutputRule rule = OutputRule(options.Output);
  const TFormat* format = options.Format;
  if (format == nullptr && !rule.Pattern.empty() && fs::path(rule.Pattern).has_extension()) {
    format = FormatFromFileName(fs::path(rule.Pattern));
    if (format == nullptr) {
      ReportFailure(options.Output, "no known format for this extension; name one with --format");
      return 2;
    }
  }
  if (format == nullptr) format = FormatByName("png");
  const auto flags = SaveFlags(*format, options.Save);
  if (const auto* problem = std::get_if<std::string>(&flags)) {
    std::cerr << "korvane: " << *problem << '\n';
    return 2;
  }
  // A thumbnail's PNG is written once and read many times: zlib's fastest
  // level costs a few per cent in size and saves most of the encoding time.
  int32_t saveFlags = std::get<int32_t>(flags);
  if (format->Code == KVN_FIF_PNG && !options.Save.Compression) saveFlags = PngFastest;
  if (!KVN_FormatCanWrite(format->Code)) {
    ReportFailure(options.Output, "cannot write " + std::string(format->Description) + " (no encoder for it)");
    return 1;
  }
  // Thumbnails keep the colour profile and EXIF (orientation reset), and
  // never grow.
  const int32_t convertFlags = KVN_CONVERT_KEEP_METADATA | KVN_CONVERT_ONLY_SHRINK |
                               (options.NoRotate ? KVN_CONVERT_NO_ROTATE : 0) |
                               (options.NoPreview ? KVN_CONVERT_NO_PREVIEW : 0);
  const TSaving saving{*format, saveFlags, options.Background, convertFlags};
  std::vector<TJob> jobs = CollectJobs(options.Files, options.Recursive);

  std::error_code error;
  fs::create_directories(rule.Folder, error);
  if (error) {
    ReportFailure(rule.Folder, error.message());
    return 1;
  }
  AssignOutputs(jobs, rule, *format);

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
            progress.Begin(job.Input);
            try {
              job.Failure = MakeThumbnail(job, options.Size, saving);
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

  size_t failed = 0, skipped = 0;
  for (const auto& job : jobs) {
    if (job.Skipped) {
      ++skipped;
    } else if (!job.Failure.empty()) {
      ReportFailure(job.Input, job.Failure);
      ++failed;
    }
  }
  const size_t tried = jobs.size() - skipped;
  std::cout << "thumbnail: " << tried - failed << " of " << tried << " written to " << PathText(rule.Folder)
            << (failed ? ", " + std::to_string(failed) + " failed" : "")
            << (skipped ? "; " + std::to_string(skipped) + (skipped == 1 ? " file skipped (not a picture)" : " files skipped (not pictures)")
                        : "")
            << '\n';
  std::cout.flush();
  return failed ? 1 : 0;
}

}  // namespace KorvaneTool
