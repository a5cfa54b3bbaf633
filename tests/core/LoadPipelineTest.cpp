// The back-end chain inside one process, for what the library's exports
// cannot show: stream kinds and positions, read errors, a missing FreeImage.
#include <gtest/gtest.h>

#include <string_view>

#include "TestSupport.h"
#include "core/Korvane.h"
#include "freeimage/FreeImageLoader.h"
#include "platform/GdiTestSupport.h"
#include "win32/wincodec.h"

using namespace Korvane;
using testing_support::Corpus;
using testing_support::ReadFile;
using testing_support::U16;

namespace {

const char* const Png = "png/misc/vips-sample.png";
const char* const Raw = "raw/canon_550d_linear_colorchart_orient6.dng";
const char* const Icon = "other/ico/pillow-hopper.ico";

class LoadPipeline : public gdi_testing::GdiHandleCount {};

TLoadResult FreshResult(TLoaderKind before = lkLibRAW) {
  TLoadResult result{};
  result.LoaderUsed = before;
  ClearLoadResult(result);
  return result;
}

// A stream over a file that is not a memory stream, and that can be made to
// fail: its reads come back short past some offset, or the first few raise.
class TFailingStream : public vcl::TFileStream {
 public:
  TFailingStream(const std::u16string& name, std::int64_t failAfter, int raisingReads = 0)
      : vcl::TFileStream(name, vcl::fmOpenRead), failAfter_(failAfter), raisingReads_(raisingReads) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    if (raisingReads_ > 0) {
      --raisingReads_;
      throw vcl::EReadError("Stream read error");
    }
    const std::int64_t position = Position();
    if (position + count > failAfter_) count = static_cast<std::int32_t>(std::max<std::int64_t>(0, failAfter_ - position));
    return vcl::TFileStream::Read(buffer, count);
  }

 private:
  std::int64_t failAfter_;
  int raisingReads_;
};

}  // namespace

TEST_F(LoadPipeline, FileChainPicksTheRightBackEnd) {
  struct Case {
    const char* file;
    TLoaderKind loader;
    int format;
  };
  const Case cases[] = {
      {Png, lkFreeImage, 13},
      {Raw, lkLibRAW, 34},
      {Icon, lkWIC, -1},  // FreeImage refuses icons by name
  };
  for (const auto& c : cases) {
    vcl::TBitmap bitmap;
    TLoadResult result = FreshResult(lkWIC == c.loader ? lkLibRAW : lkWIC);
    ASSERT_TRUE(LoadImageEx(U16(Corpus(c.file)), bitmap, DefaultLoadOptions(), result)) << c.file;
    EXPECT_EQ(result.LoaderUsed, c.loader) << c.file;
    EXPECT_EQ(result.ImageFormat, c.format) << c.file;
    EXPECT_FALSE(bitmap.Empty());
    if (c.loader == lkFreeImage) {
      EXPECT_EQ(bitmap.AlphaFormat(), vcl::afDefined);
    }
    if (c.loader == lkLibRAW) {
      EXPECT_EQ(result.OriginalBitDepth, 0);
    }
  }
}

// Formats only the imaging component reads have no format code: the result
// names their container instead, through file, memory block and stream
// alike. A load by another back end names none.
TEST_F(LoadPipeline, ImagingComponentOnlyFormatsReportTheirContainer) {
  const struct {
    const char* file;
    GUID container;
    std::u16string_view name;
  } cases[] = {{"fixtures/card.heic", GUID_ContainerFormatHeif, u"HEIF"},
               {"fixtures/card.avif", GUID_ContainerFormatHeif, u"HEIF"},
               {"fixtures/card.jxl", GUID_ContainerFormatJpegXL, u"JPEG XL"},
               {"fixtures/card-boxed.jxl", GUID_ContainerFormatJpegXL, u"JPEG XL"}};
  for (const auto& c : cases) {
    const auto path = testing_support::CorpusOrFixture(c.file);
    const auto bytes = ReadFile(path);
    for (const TLoaderKinds loaders : {TLoaderKinds{lkWIC}, TLoaderKinds{lkLibRAW, lkFreeImage, lkWIC}}) {
      TLoadOptions options = DefaultLoadOptions();
      options.Loaders = loaders;
      for (const char* input : {"file", "memory", "stream"}) {
        SCOPED_TRACE(testing::Message() << c.file << " from " << input << ", loaders " << int{loaders.Bits()});
        vcl::TBitmap bitmap;
        TLoadResult result = FreshResult();
        bool loaded = false;
        if (input == std::string_view("file")) {
          loaded = LoadImageEx(U16(path), bitmap, options, result);
        } else if (input == std::string_view("memory")) {
          loaded = LoadImageFromMemoryEx(bytes.data(), bytes.size(), bitmap, options, result);
        } else {
          vcl::TMemoryStream stream;
          stream.LoadFromFile(U16(path));
          loaded = LoadImageFromStreamEx(stream, bitmap, options, result);
        }
        ASSERT_TRUE(loaded);
        EXPECT_EQ(result.LoaderUsed, lkWIC);
        EXPECT_EQ(result.ImageFormat, -1);
        EXPECT_EQ(result.OriginalWidth, 16);
        EXPECT_EQ(result.OriginalHeight, 12);
        EXPECT_TRUE(IsEqualGUID(result.Container, c.container));
        EXPECT_EQ(GetContainerName(result.Container), c.name);
      }
    }
  }
  vcl::TBitmap bitmap;
  TLoadResult result = FreshResult();
  ASSERT_TRUE(LoadImageEx(U16(Corpus(Png)), bitmap, DefaultLoadOptions(), result));
  EXPECT_EQ(result.LoaderUsed, lkFreeImage);
  EXPECT_TRUE(IsEqualGUID(result.Container, GUID_NULL));
}

TEST_F(LoadPipeline, EmptyLoadersTouchNothing) {
  vcl::TBitmap bitmap;
  bitmap.SetSize(3, 2);
  TLoadOptions options = DefaultLoadOptions();
  options.Loaders = {};
  TLoadResult result{5, 6, 7, 8, lkWIC, GUID_ContainerFormatPng};
  EXPECT_FALSE(LoadImageEx(U16(Corpus(Png)), bitmap, options, result));
  EXPECT_EQ(result.OriginalWidth, 0);
  EXPECT_EQ(result.ImageFormat, -1);
  EXPECT_TRUE(IsEqualGUID(result.Container, GUID_NULL));
  EXPECT_EQ(result.LoaderUsed, lkWIC);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
}

TEST_F(LoadPipeline, PostRescaleAfterLibRawAndWIC) {
  // The upright RAW comes out 1156 x 1734; fitted into 800 x 800.
  TLoadOptions options = DefaultLoadOptions();
  options.LoadWidth = 800;
  options.LoadHeight = 800;
  vcl::TBitmap raw;
  TLoadResult result = FreshResult();
  ASSERT_TRUE(LoadImageEx(U16(Corpus(Raw)), raw, options, result));
  EXPECT_EQ(result.LoaderUsed, lkLibRAW);
  EXPECT_EQ(raw.Height(), 800);
  EXPECT_EQ(raw.Width(), 533);

  // A 128 x 128 icon through WIC, enlarged when smaller images may grow.
  options.DontResizeSmaller = false;
  options.LoadWidth = 256;
  options.LoadHeight = 200;
  vcl::TBitmap icon;
  ASSERT_TRUE(LoadImageEx(U16(Corpus(Icon)), icon, options, result));
  EXPECT_EQ(result.LoaderUsed, lkWIC);
  EXPECT_EQ(icon.Width(), 200);
  EXPECT_EQ(icon.Height(), 200);

  // One size alone means no rescaling on any path.
  options.LoadHeight = 0;
  vcl::TBitmap unscaled;
  ASSERT_TRUE(LoadImageEx(U16(Corpus(Icon)), unscaled, options, result));
  EXPECT_EQ(unscaled.Width(), result.OriginalWidth);
}

TEST_F(LoadPipeline, WithoutFreeImageAWICResultKeepsItsSize) {
  ASSERT_TRUE(FreeImageLoader::UnloadFreeImageLibrary());
  TLoadOptions options = DefaultLoadOptions();
  options.LoadWidth = 32;
  options.LoadHeight = 32;
  vcl::TBitmap bitmap;
  TLoadResult result = FreshResult();
  const bool loaded = LoadImageEx(U16(Corpus(Png)), bitmap, options, result);
  ASSERT_TRUE(FreeImageLoader::LoadFreeImageLibrary());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(result.LoaderUsed, lkWIC);
  EXPECT_EQ(result.ImageFormat, 13);
  EXPECT_EQ(bitmap.Width(), result.OriginalWidth);
  EXPECT_EQ(bitmap.Height(), result.OriginalHeight);
}

TEST_F(LoadPipeline, StreamsReachFreeImageWhole) {
  // A file stream: LibRaw reads it through and fails; FreeImage still gets
  // all of it from the beginning.
  vcl::TFileStream file(U16(Corpus(Png)), vcl::fmOpenRead);
  vcl::TBitmap fromFile;
  TLoadResult result = FreshResult();
  ASSERT_TRUE(LoadImageFromStreamEx(file, fromFile, DefaultLoadOptions(), result));
  EXPECT_EQ(result.LoaderUsed, lkFreeImage);
  EXPECT_EQ(result.ImageFormat, 13);

  // A memory stream positioned in the middle: FreeImage gets the whole block.
  vcl::TMemoryStream memory;
  memory.LoadFromFile(U16(Corpus(Png)));
  memory.SetPosition(memory.Size() / 2);
  TLoadOptions options = DefaultLoadOptions();
  options.Loaders = {lkFreeImage};
  vcl::TBitmap fromMemory;
  ASSERT_TRUE(LoadImageFromStreamEx(memory, fromMemory, options, result));
  EXPECT_EQ(fromMemory.Width(), fromFile.Width());
  EXPECT_EQ(memory.Position(), memory.Size() / 2);  // the block was used in place
}

// A read error of the caller's stream fails the step that met it: the chain
// goes on, and the result is written as for any failed step.
TEST_F(LoadPipeline, StreamReadErrorFailsOnlyItsStep) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(Corpus(Png)));
  struct Case {
    const char* what;
    std::int64_t failAfter;
    int raisingReads;
    TLoaderKinds loaders;
    TLoaderKind loader;  // lkLibRAW: nothing decodes
  };
  const Case cases[] = {
      {"short reads halfway", size / 2, 0, {lkFreeImage}, lkLibRAW},
      {"first read raises, LibRaw meets it", size, 1, {lkLibRAW, lkFreeImage, lkWIC}, lkFreeImage},
      {"first read raises, FreeImage meets it", size, 1, {lkFreeImage, lkWIC}, lkWIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFailingStream stream(U16(Corpus(Png)), c.failAfter, c.raisingReads);
    TLoadOptions options = DefaultLoadOptions();
    options.Loaders = c.loaders;
    vcl::TBitmap bitmap;
    TLoadResult result{5, 6, 7, 8, lkLibRAW, GUID_NULL};
    bool loaded = false;
    EXPECT_NO_THROW(loaded = LoadImageFromStreamEx(stream, bitmap, options, result));
    EXPECT_EQ(loaded, c.loader != lkLibRAW);
    EXPECT_EQ(result.LoaderUsed, c.loader);
    EXPECT_EQ(bitmap.Empty(), !loaded);
    if (loaded) {
      EXPECT_EQ(result.ImageFormat, 13);
      EXPECT_EQ(bitmap.Width(), result.OriginalWidth);
    } else {
      EXPECT_EQ(result.ImageFormat, -1);
      EXPECT_EQ(result.OriginalWidth, 0);
    }
  }
}

TEST_F(LoadPipeline, MemoryBlockGoesToEveryBackEndInPlace) {
  const auto png = ReadFile(Corpus(Png));
  vcl::TBitmap bitmap;
  TLoadResult result = FreshResult();
  ASSERT_TRUE(LoadImageFromMemoryEx(png.data(), png.size(), bitmap, DefaultLoadOptions(), result));
  EXPECT_EQ(result.LoaderUsed, lkFreeImage);

  const auto icon = ReadFile(Corpus(Icon));
  TLoadOptions wicOnly = DefaultLoadOptions();
  wicOnly.Loaders = {lkWIC};
  vcl::TBitmap viaWIC;
  ASSERT_TRUE(LoadImageFromMemoryEx(icon.data(), icon.size(), viaWIC, wicOnly, result));
  EXPECT_EQ(result.LoaderUsed, lkWIC);
  EXPECT_FALSE(viaWIC.Empty());
  EXPECT_EQ(viaWIC.Width(), result.OriginalWidth);
}

TEST_F(LoadPipeline, ImageInfoTakesTheFirstAnswer) {
  int format = 0, width = 0, height = 0, depth = 0;
  // LibRaw answers for a RAW name: its turned size, no depth.
  ASSERT_TRUE(ImageInfo(U16(Corpus(Raw)), format, width, height, depth));
  EXPECT_EQ(format, 34);
  EXPECT_EQ(width, 1156);
  EXPECT_EQ(height, 1734);
  EXPECT_EQ(depth, 0);

  // With FreeImage missing, the imaging component answers and knows no code.
  ASSERT_TRUE(FreeImageLoader::UnloadFreeImageLibrary());
  const bool answered = ImageInfo(U16(Corpus(Png)), format, width, height, depth);
  ASSERT_TRUE(FreeImageLoader::LoadFreeImageLibrary());
  ASSERT_TRUE(answered);
  EXPECT_EQ(format, -1);
  EXPECT_GT(width, 0);
  EXPECT_GT(depth, 0);

  // FreeImage back: it answers with its code.
  ASSERT_TRUE(ImageInfo(U16(Corpus(Png)), format, width, height, depth));
  EXPECT_EQ(format, 13);
}
