// Decoding in worker processes, from the outside: whatever a file does to a
// decoder, the calling process goes on, says nothing, and gets 0 or a
// picture; workers that die are replaced; threads and forks each get workers
// of their own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientStream.h"
#include "LibraryTestSupport.h"
#include "StderrCapture.h"
#include "TestSupport.h"
#include "WorkerProcesses.h"
#include "core/ChainBackEnds.h"
#include "core/Conversions.h"
#include "isolation/IsolatedBackEnds.h"
#include "libraw/LibRawLoader.h"
#include "wic/WICImageLoader.h"
#include "library/KorvaneErrors.h"
#include "library/KorvaneLibrary.h"
#include "robustness/RobustnessSupport.h"
#include "win32/kernel.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Corpus;

// The hang-prone files would each hold a call for the default 30 s.
const bool shortTimeout = [] { return ::setenv("KORVANE_DECODE_TIMEOUT", "10", 1) == 0; }();
// A claim limit below the default (50 megapixels, above every picture these
// tests decode).
const bool pixelLimit = [] { return ::setenv("KORVANE_DECODE_MAX_PIXELS", "50000000", 1) == 0; }();

std::u16string Wide(const fs::path& path) { return testing_support::U16(path); }

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file a dependency crashes on or all but hangs over.
std::vector<fs::path> FaultFiles() {
  std::vector<fs::path> files;
  std::ifstream list(KORVANE_DEPENDENCY_FAULTS);
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line[0] != '#' && line.find('\t') != std::string::npos)
      files.push_back(Corpus(line.substr(0, line.find('\t'))));
  for (const auto& entry : fs::directory_iterator(KORVANE_DEPENDENCY_CRASHES)) files.push_back(entry.path());
  return files;
}

enum class TExport { File, Memory, Stream, Info, InfoEx };

// One call through one export; whether it gave a picture (or header).
bool Call(TExport kind, const fs::path& path) {
  const std::u16string name = Wide(path);
  HBITMAP bitmap = nullptr;
  switch (kind) {
    case TExport::File:
      bitmap = KVN_LoadImage(name.c_str());
      break;
    case TExport::Memory: {
      const auto bytes = Bytes(path);
      bitmap = KVN_LoadImageFromMemory(bytes.data(), bytes.size());
      break;
    }
    case TExport::Stream: {
      testing_support::ClientStream stream(Bytes(path));
      bitmap = KVN_LoadImageFromStream(&stream);
      EXPECT_EQ(stream.References(), 1u) << "the caller's stream keeps its reference count";
      break;
    }
    case TExport::Info: {
      int32_t format = 0, width = 0, height = 0, depth = 0;
      return KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth) != 0;
    }
    case TExport::InfoEx: {
      TImageInfoEx info{};
      info.Size = sizeof info;
      return KVN_ImageInfoEx(name.c_str(), &info) != 0;
    }
  }
  if (bitmap == nullptr) return false;
  BITMAP info{};
  EXPECT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
  EXPECT_GT(info.bmWidth, 0);
  DeleteObject(bitmap);
  return true;
}

using isolation_testing::Workers;

const fs::path Sample = Corpus("png/misc/vips-sample.png");

// A file's picture as 32-bit rows through GDI; empty when nothing loaded.
library_testing::TPixels LoadedPixels(const fs::path& path) {
  const HBITMAP bitmap = KVN_LoadImage(Wide(path).c_str());
  library_testing::TPixels pixels = library_testing::ReadPixels(bitmap);
  if (bitmap != nullptr) DeleteObject(bitmap);
  return pixels;
}

// A process's state letter from /proc (R running, S sleeping, Z dead...).
char State(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos || line.rfind(')') + 2 >= line.size())
    return '?';
  return line[line.rfind(')') + 2];
}

// The descriptors of workers this process holds: their sockets and shared
// regions.
int WorkerDescriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    int type = 0;
    socklen_t length = sizeof type;
    if (target.starts_with("/memfd:korvane-region") ||
        (target.starts_with("socket:") &&
         ::getsockopt(std::stoi(entry.path().filename().string()), SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
         type == SOCK_SEQPACKET))
      ++count;
  }
  return count;
}

// A Windows bitmap file whose header claims width x height at 24 bits, with
// no pixels.
fs::path ClaimingBmp(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bmp(54, 0);
  const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, 54, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, width, 4);
  put(22, height, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  const fs::path file = fs::temp_directory_path() /
                        ("korvane-claim-" + std::to_string(::getpid()) + "-" + std::to_string(width) + ".bmp");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), bmp.size());
  return file;
}

}  // namespace

TEST(Isolation, TheChainRunsInWorkers) {
  ASSERT_EQ(Korvane::ChainBackEnds().data(), isolation::IsolatedBackEnds().data())
      << "korvane-worker is missing beside the test program";
  ASSERT_TRUE(Call(TExport::File, Sample));
  EXPECT_FALSE(Workers().empty());
}

class DependencyFault : public ::testing::TestWithParam<fs::path> {};

TEST_P(DependencyFault, LeavesTheCallerStandingAndSilent) {
  for (const TExport kind : {TExport::File, TExport::Memory, TExport::Stream, TExport::Info, TExport::InfoEx}) {
    SCOPED_TRACE(static_cast<int>(kind));
    testing_support::StderrCapture captured;
    Call(kind, GetParam());  // a picture or none: both are answers
    EXPECT_EQ(captured.Text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DependencyFault, ::testing::ValuesIn(FaultFiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.filename().string();
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST(Isolation, RefusesAHeaderClaimingAHugePicture) {
  const fs::path file = ClaimingBmp(100000, 100000);
  for (const TExport kind : {TExport::File, TExport::Memory, TExport::Stream}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_FALSE(Call(kind, file));
  }
  fs::remove(file);
}

TEST(Isolation, RefusesAHeaderClaimingMoreThanTheSetLimitFromEveryInput) {
  // 10000 x 10000 fits a bitmap, but not this program's limit.
  const fs::path file = ClaimingBmp(10000, 10000);
  for (const TExport kind : {TExport::File, TExport::Memory, TExport::Stream}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_FALSE(Call(kind, file));
    EXPECT_EQ(GetLastError(), KVN_ERROR_TOO_MANY_PIXELS);
  }
  fs::remove(file);
}

TEST(Isolation, AWorkerKilledBetweenCallsIsReplaced) {
  ASSERT_TRUE(Call(TExport::File, Sample));
  const auto before = Workers();
  ASSERT_FALSE(before.empty());
  for (const pid_t pid : before) ::kill(pid, SIGKILL);
  EXPECT_TRUE(Call(TExport::Memory, Sample));
  EXPECT_TRUE(Call(TExport::File, Sample));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(Isolation, NoPictureCarriesAnEarlierDecode) {
  // A DNG cut off in its sensor data: LibRaw decodes the whole sensor into
  // memory it writes only for the rows the file holds. Right after large
  // pictures in the same worker, the rows it never wrote are black, not
  // what those pictures left behind.
  // A try where LibRaw fails on it (or passes the time limit on a loaded
  // machine) and another back end gives its small preview shows nothing and
  // is not counted.
  const auto stub = Corpus("malformed/raw-stubs/exiftool-DNG.dng");
  int shown = 0;
  for (const char* earlier : {"raw/canon_550d_linear_colorchart.dng", "raw/nikon_coolscan_iv_ed_scanner.nef",
                              "raw/canon_550d_linear_colorchart_orient6.dng"}) {
    SCOPED_TRACE(earlier);
    ASSERT_FALSE(LoadedPixels(Corpus(earlier)).bgra.empty());
    const auto pixels = LoadedPixels(stub).bgra;
    if (pixels.size() < 1000000u) continue;
    ++shown;
    std::size_t lit = 0;
    for (std::size_t at = pixels.size() / 2 / 4 * 4; at + 3 < pixels.size(); at += 4)
      lit += (pixels[at] | pixels[at + 1] | pixels[at + 2]) != 0;
    EXPECT_EQ(lit, 0u) << "rows the file does not hold show an earlier picture";
  }
  if (shown == 0) GTEST_SKIP() << "LibRaw gave no full-size picture within the time limit (a loaded machine?)";
}

TEST(Isolation, ACrashIsReportedAndTheChainGoesOn) {
  testing_support::StderrCapture captured;
  // OpenEXR, under FreeImage, ends its worker with a segmentation fault.
  const auto bytes = Bytes(Corpus("malformed/exr/openexr-comp_bad_pos_bounds_piz.exr"));
  const HBITMAP bitmap = KVN_LoadImageFromMemory(bytes.data(), bytes.size());
  if (bitmap == nullptr) {
    EXPECT_EQ(GetLastError(), KVN_ERROR_DECODER_CRASHED);
  } else {
    DeleteObject(bitmap);  // the imaging component read it after FreeImage's worker died
  }
  EXPECT_EQ(captured.Text(), "");
  EXPECT_TRUE(Call(TExport::Memory, Sample));
}

// Runs `check` in a forked child whose workers bind the LibRaw stand-in that
// never returns from a file starting with "KORVANE HANG" (no real file is
// slow on every machine); true when `check` held there. A forked child
// starts workers of its own, with its own environment.
template <class Check>
bool WithHangingLibRaw(Check check) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("LD_LIBRARY_PATH", (testing_support::StubDir() / "libraw-hang").c_str(), 1);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A camera file the hanging stand-in never returns from.
fs::path HangingRaw(const fs::path& folder) {
  const fs::path file = folder / "slow.dng";
  testing_support::WriteFile(file, "KORVANE HANG", 12);
  return file;
}

TEST(Isolation, ATimeoutIsReportedAndTheNextCallWorks) {
  testing_support::ScratchDir scratch;
  const auto name = Wide(HangingRaw(scratch.path()));
  EXPECT_TRUE(WithHangingLibRaw([&] {
    const TLoadOptionsEx libRaw{1, 0, 0, 1, 1, 5, 0, 1, 0};
    TLoadResultEx result{};
    testing_support::StderrCapture captured;
    const bool timedOut = KVN_LoadImageEx(name.c_str(), &libRaw, &result) == nullptr &&
                          GetLastError() == KVN_ERROR_DECODE_TIMEOUT;
    return timedOut && captured.Text().empty() && Call(TExport::File, Sample);
  }));
}

TEST(Isolation, EightThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> loaded(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) loaded[t] += Call(static_cast<TExport>(i % 3), Sample) ? 1 : 0;
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(loaded[t], 3) << "thread " << t;
}

TEST(Isolation, AChildForkedDuringADecodeHoldsNoneOfTheParentsWorkers) {
  ASSERT_TRUE(Call(TExport::File, Sample));  // an idle worker as well
  // FreeImage alone, on a TIFF over which it spends more than the time limit:
  // a worker busy while the fork happens.
  const auto name = Wide(Corpus("malformed/tiff/gdkpixbuf-bug780269.tif"));
  std::thread busy([&] {
    const TLoadOptionsEx freeImage{2, 0, 0, 1, 1, 5, 0, 1, 0};
    TLoadResultEx result{};
    if (const HBITMAP bitmap = KVN_LoadImageEx(name.c_str(), &freeImage, &result)) DeleteObject(bitmap);
  });
  pid_t running = -1;
  while (running < 0) {
    for (const pid_t pid : Workers())
      if (State(pid) == 'R') running = pid;
    std::this_thread::yield();
  }
  const pid_t child = ::fork();
  if (child == 0) ::_exit(WorkerDescriptors() == 0 ? 0 : 1);
  int status = 0;
  const pid_t reaped = ::waitpid(child, &status, 0);
  ::kill(running, SIGKILL);  // ends the long decode now
  busy.join();
  ASSERT_EQ(reaped, child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept descriptors of the parent's workers";
  EXPECT_TRUE(Call(TExport::File, Sample));
}

TEST(Isolation, AForkedClientLoadsInParentAndChild) {
  ASSERT_TRUE(Call(TExport::File, Sample));  // the parent has workers
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = Call(TExport::File, Sample) && Call(TExport::Memory, Sample);
    ::_exit(ok ? 0 : 1);
  }
  EXPECT_TRUE(Call(TExport::File, Sample));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Call(TExport::Stream, Sample));
}

// The conversions run in a worker, the caller writing what it encoded.
class IsolatedConversion : public ::testing::Test {
 protected:
  // The back ends of this program's own core, for the conversion code the
  // worker runs to run here too.
  static void SetUpTestSuite() {
    FreeImageLoader::InitializeFreeImageLoader();
    WICImageLoader::InitializeWICImageLoader();
    LibRawLoader::InitializeLibRawLoader();
  }
  static void TearDownTestSuite() {
    LibRawLoader::FinalizeLibRawLoader();
    WICImageLoader::FinalizeWICImageLoader();
    FreeImageLoader::FinalizeFreeImageLoader();
  }

  // KVN_ConvertImage of the source into the destination.
  static BOOL Convert(const fs::path& source, const fs::path& destination, int32_t format, int32_t size,
                      int32_t flags, TConvertResult& result) {
    const auto from = Wide(source), to = Wide(destination);
    const TConvertRequest request{sizeof request, from.c_str(), to.c_str(), format, 0, size, size, 5, 0, flags,
                                  0xFFFFFF};
    result = TConvertResult{};
    result.Size = sizeof result;
    return KVN_ConvertImage(&request, &result);
  }

  static BOOL RescaleSave(const fs::path& source, const fs::path& destination) {
    return KVN_FILoadRescaleSave(Wide(source).c_str(), Wide(destination).c_str(), KVN_FIF_PNG, 0, 40, 30, 1, -1, 0,
                                 24);
  }

  testing_support::ScratchDir scratch_;
};

// What the caller sees when the worker's conversion crashes, passes a limit
// or takes too long: 0, the reason, the destination as it was, nothing said,
// and the next call works.
TEST_F(IsolatedConversion, AFailingWorkerLeavesTheDestinationAndSaysWhy) {
  const fs::path claiming = ClaimingBmp(10000, 10000);
  struct TCase {
    const char* what;
    fs::path source;
    bool rescale;  // through KVN_FILoadRescaleSave, else KVN_ConvertImage
    DWORD error;
  };
  const TCase cases[] = {
      // (Not the JPEG that corrupts the heap: a sanitized worker's allocator
      // may not notice, and the picture comes out.)
      {"FreeImage crashes", Corpus("malformed/exr/openexr-comp_bad_pos_bounds_piz.exr"), false,
       KVN_ERROR_DECODER_CRASHED},
      {"FreeImage crashes", Corpus("malformed/exr/openexr-comp_bad_pos_bounds_piz.exr"), true,
       KVN_ERROR_DECODER_CRASHED},
      {"FreeImage aborts", Corpus("other/jxr/filetype-fixture.jxr"), false, KVN_ERROR_DECODER_CRASHED},
      {"a header claims too much", claiming, false, KVN_ERROR_TOO_MANY_PIXELS},
      {"a header claims too much", claiming, true, KVN_ERROR_TOO_MANY_PIXELS},
  };
  const fs::path destination = scratch_ / "kept.png";
  const std::string kept = "the destination's old content";
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.rescale ? " (rescale)" : " (convert)"));
    std::ofstream(destination, std::ios::binary | std::ios::trunc) << kept;
    testing_support::StderrCapture captured;
    TConvertResult result{};
    const BOOL converted = c.rescale ? RescaleSave(c.source, destination)
                                     : Convert(c.source, destination, KVN_FIF_PNG, 0, 0, result);
    EXPECT_EQ(converted, 0);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(captured.Text(), "");
    const auto bytes = Bytes(destination);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kept);
    EXPECT_EQ(testing_support::Listing(scratch_.path()), std::vector<std::string>{"kept.png"});
    EXPECT_NE(Convert(Sample, scratch_ / "next.png", KVN_FIF_PNG, 64, 0, result), 0);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    fs::remove(scratch_ / "next.png");
  }
  fs::remove(claiming);
}

// A conversion that takes too long: the same, in a child whose LibRaw never
// returns.
TEST_F(IsolatedConversion, ATimeoutLeavesTheDestinationAndSaysWhy) {
  const fs::path source = HangingRaw(scratch_.path());
  const fs::path destination = scratch_ / "kept.png";
  const std::string kept = "the destination's old content";
  std::ofstream(destination, std::ios::binary) << kept;
  EXPECT_TRUE(WithHangingLibRaw([&] {
    testing_support::StderrCapture captured;
    TConvertResult result{};
    const bool timedOut = Convert(source, destination, KVN_FIF_PNG, 0, 0, result) == 0 &&
                          GetLastError() == KVN_ERROR_DECODE_TIMEOUT;
    const auto bytes = Bytes(destination);
    const bool untouched = std::string(bytes.begin(), bytes.end()) == kept &&
                           testing_support::Listing(scratch_.path()) ==
                               std::vector<std::string>{"kept.png", "slow.dng"};
    return timedOut && untouched && captured.Text().empty() &&
           Convert(Sample, scratch_ / "next.png", KVN_FIF_PNG, 64, 0, result) != 0;
  }));
}

// The same file and record from a worker as from the same conversion code in
// this process.
TEST_F(IsolatedConversion, WritesWhatTheConversionWritesInProcess) {
  struct TCase {
    const char* what;
    fs::path source;
    int32_t format;
    int32_t size;
    int32_t flags;
  };
  const TCase cases[] = {
      {"a JPEG with its metadata", Corpus("jpeg/pillow-flower.jpg"), KVN_FIF_JPEG, 100, KVN_CONVERT_KEEP_METADATA},
      {"a PNG with alpha", Corpus("png/pngsuite/basn6a08.png"), KVN_FIF_PNG, 0, 0},
      {"a PNG with alpha over white", Corpus("png/pngsuite/basn6a08.png"), KVN_FIF_BMP, 0, 0},
      {"a camera RAW file's preview", Corpus("raw/nikon_coolscan_iv_ed_scanner.nef"), KVN_FIF_PNG, 200, 0},
      {"a camera RAW file's sensor data", Corpus("raw/nikon_coolscan_iv_ed_scanner.nef"), KVN_FIF_PNG, 200,
       KVN_CONVERT_NO_PREVIEW},
      // After LibRaw and FreeImage gave up, in a worker of the other kind.
      {"what only the imaging component reads", testing_support::Fixture("card.heic"), KVN_FIF_PNG, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path& source = c.source;
    TConvertResult isolated{};
    ASSERT_NE(Convert(source, scratch_ / "isolated", c.format, c.size, c.flags, isolated), 0);

    const std::u16string name = Wide(source), here = Wide(scratch_ / "here");
    Korvane::TConversion conversion;
    conversion.SourceFileName = name;
    conversion.Format = c.format;
    conversion.Width = conversion.Height = c.size;
    conversion.NoPreview = (c.flags & KVN_CONVERT_NO_PREVIEW) != 0;
    conversion.KeepMetadata = (c.flags & KVN_CONVERT_KEEP_METADATA) != 0;
    conversion.Background = 0xFFFFFF;
    const vcl::TFileHandle file = vcl::OpenFileToRead(name);
    Korvane::TConversionResult local;
    ASSERT_TRUE(Korvane::ConvertOpenFile(conversion, {name, file.get()}, FreeImageLoader::FIFileSink(here), local));

    EXPECT_EQ(Bytes(scratch_ / "isolated"), Bytes(scratch_ / "here"));
    EXPECT_EQ(isolated.OriginalWidth, local.OriginalWidth);
    EXPECT_EQ(isolated.OriginalHeight, local.OriginalHeight);
    EXPECT_EQ(isolated.ImageFormat, local.ImageFormat);
    EXPECT_EQ(isolated.LoaderUsed, 1 << local.LoaderUsed);
    EXPECT_EQ(isolated.PreviewUsed != 0, local.PreviewUsed);
    EXPECT_EQ(isolated.OutputWidth, local.OutputWidth);
    EXPECT_EQ(isolated.OutputHeight, local.OutputHeight);
  }
  const fs::path alpha = Corpus("png/pngsuite/basn6a08.png");
  ASSERT_NE(RescaleSave(alpha, scratch_ / "rescaled-isolated"), 0);
  const std::u16string name = Wide(alpha);
  const vcl::TFileHandle file = vcl::OpenFileToRead(name);
  const std::u16string here = Wide(scratch_ / "rescaled-here");
  ASSERT_TRUE(Korvane::LoadRescaleEncode({name, file.get()}, {KVN_FIF_PNG, 0, 40, 30, 1, true, false, 24},
                                         FreeImageLoader::FIFileSink(here)));
  EXPECT_EQ(Bytes(scratch_ / "rescaled-isolated"), Bytes(scratch_ / "rescaled-here"));
}
