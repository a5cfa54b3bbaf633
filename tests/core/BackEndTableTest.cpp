// The whole corpus through the table of back ends (the load chain for files,
// memory blocks and streams, and the header query) and through the back
// ends' named functions tried in the same order: the same pictures, records
// and formats either way. Later paths to the back ends compare the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "core/BackEnds.h"
#include "core/Korvane.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageSource.h"
#include "libraw/LibRawLoader.h"
#include "platform/GdiTestSupport.h"
#include "robustness/RobustnessSupport.h"
#include "streams/ReadMemoryStream.h"
#include "wic/WICImageLoader.h"

using namespace Korvane;
using testing_support::Corpus;
using testing_support::U16;

namespace {

namespace fs = std::filesystem;

bool SamePixels(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RGBQUAD& x, const RGBQUAD& y) {
    return x.rgbBlue == y.rgbBlue && x.rgbGreen == y.rgbGreen && x.rgbRed == y.rgbRed &&
           x.rgbReserved == y.rgbReserved;
  });
}

// Everything a load gives: the picture and its kind, and the record.
struct TOutcome {
  bool loaded = false;
  int width = 0, height = 0, bitsPixel = 0;
  bool dib = false;
  vcl::TAlphaFormat alpha = vcl::afIgnored;
  std::vector<RGBQUAD> pixels;
  TLoadResult result{};

  bool operator==(const TOutcome& other) const {
    return loaded == other.loaded && width == other.width && height == other.height &&
           bitsPixel == other.bitsPixel && dib == other.dib && alpha == other.alpha &&
           SamePixels(pixels, other.pixels) &&
           result.OriginalWidth == other.result.OriginalWidth &&
           result.OriginalHeight == other.result.OriginalHeight &&
           result.OriginalBitDepth == other.result.OriginalBitDepth &&
           result.ImageFormat == other.result.ImageFormat && result.LoaderUsed == other.result.LoaderUsed &&
           result.Container == other.result.Container;
  }
};

std::ostream& operator<<(std::ostream& out, const TOutcome& o) {
  return out << (o.loaded ? "loaded " : "not loaded ") << o.width << "x" << o.height << "x" << o.bitsPixel
             << (o.dib ? " DIB" : " DDB") << " alpha " << o.alpha << " record " << o.result.OriginalWidth << "x"
             << o.result.OriginalHeight << "x" << o.result.OriginalBitDepth << " format " << o.result.ImageFormat
             << " loader " << int(o.result.LoaderUsed);
}

template <class Load>
TOutcome Outcome(Load&& load) {
  TOutcome outcome;
  vcl::TBitmap bitmap;
  outcome.result.LoaderUsed = lkWIC;  // not written by a failed load
  ClearLoadResult(outcome.result);
  outcome.loaded = load(bitmap, outcome.result);
  if (!outcome.loaded || bitmap.Empty()) return outcome;
  BITMAP info{};
  if (GetObjectW(bitmap.Handle(), sizeof info, &info) == 0) return outcome;
  outcome.width = info.bmWidth;
  outcome.height = info.bmHeight;
  outcome.bitsPixel = info.bmBitsPixel;
  outcome.dib = info.bmBits != nullptr;
  outcome.alpha = bitmap.AlphaFormat();
  outcome.pixels = gdi_testing::ReadPixels32(bitmap.Handle(), info.bmWidth, info.bmHeight);
  return outcome;
}

// The chain as the named functions give it, one input kind each: LibRaw for
// RAW names, format RAW; FreeImage with straight alpha; the imaging component
// with its container's format code; LibRaw's and the imaging component's
// pictures fitted afterwards.
void PostRescale(vcl::TBitmap& bitmap, const TLoadOptions& o) {
  if (o.LoadWidth != 0 && o.LoadHeight != 0)
    FreeImageLoader::FIRescaleBitmap(bitmap, o.LoadWidth, o.LoadHeight, o.Resampler, o.KeepAspectRatio,
                                     o.DontResizeSmaller);
}

enum class TInput { File, Memory, Stream };

bool NamedChain(TInput input, const fs::path& path, const TLoadOptions& o, vcl::TBitmap& bitmap, TLoadResult& r) {
  const std::u16string name = U16(path);
  const auto bytes = testing_support::ReadFile(path);
  std::optional<vcl::TFileStream> stream;
  if (input == TInput::Stream) stream.emplace(vcl::UnicodeString(name), vcl::fmOpenRead);
  ClearLoadResult(r);

  bool loaded = false;
  if (o.Loaders.Contains(lkLibRAW)) {
    if (input == TInput::File)
      loaded = LibRawLoader::IsRAWFile(name) && LibRawLoader::LibRawLoadImage(name, bitmap, o.RAWHalfSize, o.RAWUseCWB,
                                                                              r.OriginalWidth, r.OriginalHeight);
    else if (input == TInput::Memory)
      loaded = LibRawLoader::LibRawLoadImageFromMemory(bytes.data(), bytes.size(), bitmap, o.RAWHalfSize,
                                                       o.RAWUseCWB, r.OriginalWidth, r.OriginalHeight);
    else
      loaded = LibRawLoader::LibRawLoadImageFromStream(*stream, bitmap, o.RAWHalfSize, o.RAWUseCWB, r.OriginalWidth,
                                                       r.OriginalHeight);
    if (loaded) {
      r.ImageFormat = FreeImage::FIF_RAW;
      r.LoaderUsed = lkLibRAW;
      PostRescale(bitmap, o);
      return true;
    }
  }
  if (o.Loaders.Contains(lkFreeImage)) {
    if (input == TInput::File) {
      loaded = FreeImageLoader::FILoadImage(name, bitmap, o.LoadWidth, o.LoadHeight, o.Resampler, r.OriginalWidth,
                                            r.OriginalHeight, o.KeepAspectRatio, o.DontResizeSmaller,
                                            r.ImageFormat, r.OriginalBitDepth, o.JPEGReducedMaxWidth);
    } else {
      // A stream that is no memory stream reaches FreeImage copied whole.
      loaded = FreeImageLoader::FILoadImageFromMemory(bytes.data(), bytes.size(), bitmap, o.LoadWidth, o.LoadHeight,
                                                      o.Resampler, o.KeepAspectRatio, o.DontResizeSmaller,
                                                      r.OriginalWidth, r.OriginalHeight, r.OriginalBitDepth,
                                                      r.ImageFormat, o.JPEGReducedMaxWidth);
    }
    if (loaded) {
      bitmap.SetAlphaFormat(vcl::afDefined);
      r.LoaderUsed = lkFreeImage;
      return true;
    }
  }
  if (o.Loaders.Contains(lkWIC)) {
    vcl::TWICImageFormat format = vcl::wifOther;
    if (input == TInput::File) {
      loaded = WICImageLoader::WICLoadImage(name, bitmap, r.OriginalWidth, r.OriginalHeight, r.OriginalBitDepth,
                                            format, r.Container);
    } else if (input == TInput::Memory) {
      ReadMemoryStream::TReadMemoryStream memory(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      loaded = WICImageLoader::WICLoadImageFromStream(memory, bitmap, r.OriginalWidth, r.OriginalHeight,
                                                      r.OriginalBitDepth, format, r.Container);
    } else {
      loaded = WICImageLoader::WICLoadImageFromStream(*stream, bitmap, r.OriginalWidth, r.OriginalHeight,
                                                      r.OriginalBitDepth, format, r.Container);
    }
    if (loaded) {
      r.ImageFormat = WICFormatToFIF(format);
      r.LoaderUsed = lkWIC;
      PostRescale(bitmap, o);
      return true;
    }
  }
  return false;
}

bool TableChain(TInput input, const fs::path& path, const TLoadOptions& o, vcl::TBitmap& bitmap, TLoadResult& r) {
  const std::u16string name = U16(path);
  if (input == TInput::File) return LoadImageEx(name, bitmap, o, r);
  const auto bytes = testing_support::ReadFile(path);
  if (input == TInput::Memory) return LoadImageFromMemoryEx(bytes.data(), bytes.size(), bitmap, o, r);
  vcl::TFileStream stream(vcl::UnicodeString(name), vcl::fmOpenRead);
  return LoadImageFromStreamEx(stream, bitmap, o, r);
}

struct TInfo {
  bool answered;
  int format, width, height, depth;
  bool operator==(const TInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TInfo& i) {
  return out << i.answered << " format " << i.format << " " << i.width << "x" << i.height << "x" << i.depth;
}

TInfo NamedInfo(const std::u16string& name) {
  TInfo info{false, FreeImage::FIF_UNKNOWN, 0, 0, 0};
  if (LibRawLoader::IsRAWFile(name) && LibRawLoader::LibRawImageInfo(name, info.width, info.height)) {
    info.format = FreeImage::FIF_RAW;
    info.answered = true;
    return info;
  }
  info.answered = FreeImageLoader::FIImageInfo(name, info.format, info.width, info.height, info.depth) ||
                  WICImageLoader::WICImageInfo(name, info.width, info.height, info.depth);
  return info;
}

TInfo TableInfo(const std::u16string& name) {
  TInfo info{false, 7, 7, 7, 7};
  info.answered = ImageInfo(name, info.format, info.width, info.height, info.depth);
  return info;
}

// Every corpus file but those that crash or all but hang a dependency,
// relative to the corpus.
std::vector<std::string> Files() {
  std::vector<std::string> files;
  const fs::path root = Corpus("");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().parent_path() == root) continue;  // not the corpus's own notes
    const std::string relative = fs::relative(entry.path(), root).string();
    if (robustness_testing::KeptOut(relative) == nullptr) files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

class BackEndTable : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(BackEndTable, GivesWhatTheNamedFunctionsGive) {
  // Fitted at half size: the other path of each back end, and a quarter of
  // a camera RAW file's decoding time.
  TLoadOptions fitted = DefaultLoadOptions();
  fitted.LoadWidth = 64;
  fitted.LoadHeight = 48;
  fitted.RAWHalfSize = true;
  const TLoadOptions options[] = {DefaultLoadOptions(), fitted};
  const std::string& relative = GetParam();
  const fs::path file = Corpus(relative);
  for (const TInput input : {TInput::File, TInput::Memory, TInput::Stream})
    for (const TLoadOptions& o : options) {
      // The fit is the chain's own business for every input alike.
      if (input != TInput::File && o.LoadWidth != 0) continue;
      SCOPED_TRACE(testing::Message() << "input " << int(input) << " width " << o.LoadWidth);
      const auto table = [&] {
        return Outcome([&](vcl::TBitmap& b, TLoadResult& r) { return TableChain(input, file, o, b, r); });
      };
      const auto named = [&] {
        return Outcome([&](vcl::TBitmap& b, TLoadResult& r) { return NamedChain(input, file, o, b, r); });
      };
      TOutcome first = table(), second = named();
      if (first != second) {
        // Some damaged files decode into whatever memory LibRaw left
        // unwritten: such pixels differ from one decode to the next
        // whichever way they are reached, and only the rest is compared.
        TOutcome again = named();
        if (again.pixels.size() == second.pixels.size() && !SamePixels(again.pixels, second.pixels)) {
          std::printf("pixels not repeatable: %s\n", relative.c_str());
          first.pixels.clear();
          second.pixels.clear();
        }
      }
      EXPECT_EQ(first, second);
    }
  EXPECT_EQ(TableInfo(U16(file)), NamedInfo(U16(file)));
  // The file is read through the handle the chain opened: FreeImage finds
  // in it the format it finds opening the name itself.
  const std::u16string name = U16(file);
  const vcl::TFileHandle opened = vcl::OpenFileToRead(name);
  ASSERT_NE(opened, nullptr);
  FreeImageLoader::TFISource source(opened.get(), name);
  EXPECT_EQ(FreeImageLoader::FIContentTypeOfSource(source),
            FreeImageLoader::FI.FreeImage_GetFileType(FreeImageLoader::TFIFileName(name).c_str(), 16));
}

// Every back end reads a file through the handle it is handed alone: with
// the file's name gone from its folder once the file is open, each still
// decodes it and answers the header query.
TEST(BackEndSeam, BackEndsReadThroughTheHandleAlone) {
  testing_support::ScratchDir dir;
  const std::pair<TLoaderKind, const char*> cases[] = {
      {lkLibRAW, "raw/canon_550d_linear_colorchart.dng"},
      {lkFreeImage, "png/pngsuite/basn6a08.png"},
      {lkWIC, "png/pngsuite/basn6a08.png"},
  };
  for (const auto& [kind, relative] : cases) {
    SCOPED_TRACE(relative);
    const fs::path path = dir / fs::path(relative).filename();
    fs::copy_file(Corpus(relative), path, fs::copy_options::overwrite_existing);
    const std::u16string name = U16(path);
    const vcl::TFileHandle opened = vcl::OpenFileToRead(name);
    ASSERT_NE(opened, nullptr);
    fs::remove(path);
    const auto backEnd = std::ranges::find(BackEnds(), kind, &TBackEnd::Kind);
    ASSERT_NE(backEnd, BackEnds().end());
    const TSourceFile file{name, opened.get()};
    TLoadOptions options = DefaultLoadOptions();
    options.RAWHalfSize = true;
    vcl::TBitmap bitmap;
    TLoadResult result{};
    ClearLoadResult(result);
    EXPECT_TRUE(backEnd->LoadFile(file, bitmap, options, result));
    EXPECT_FALSE(bitmap.Empty());
    TImageInfo info{FreeImage::FIF_UNKNOWN, 0, 0, 0};
    EXPECT_TRUE(backEnd->Info(file, info, nullptr));
    EXPECT_GT(info.Width, 0);
  }
}

// The same comparison runs with the chain in process (core_tests) and in
// worker processes (isolation_corpus_tests), under its own prefix.
#ifndef KORVANE_TABLE_PREFIX
#define KORVANE_TABLE_PREFIX Corpus
#endif
INSTANTIATE_TEST_SUITE_P(KORVANE_TABLE_PREFIX, BackEndTable, ::testing::ValuesIn(Files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
