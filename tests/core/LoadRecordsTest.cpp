// Load options, results and format codes.
#include <gtest/gtest.h>

#include "core/Korvane.h"
#include "win32/wincodec.h"

using namespace Korvane;

// The defaults the boundary records promise their callers.
TEST(LoadRecords, Defaults) {
  const TLoadOptions options = DefaultLoadOptions();
  EXPECT_EQ(options.Loaders, (TLoaderKinds{lkLibRAW, lkFreeImage, lkWIC}));
  // Each loader kind takes one bit of the set, so all three together give 1 + 2 + 4 = 7.
  EXPECT_EQ(options.Loaders.Bits(), 7);
  // Rescaling needs both sizes, so with these zeros a picture keeps its own size, whatever the
  // aspect and resampler settings say.
  EXPECT_EQ(options.LoadWidth, 0);
  EXPECT_EQ(options.LoadHeight, 0);
  EXPECT_TRUE(options.KeepAspectRatio);
  EXPECT_TRUE(options.DontResizeSmaller);
  EXPECT_EQ(options.Resampler, 5);
  EXPECT_EQ(options.JPEGReducedMaxWidth, 0);
  EXPECT_TRUE(options.RAWUseCWB);
  EXPECT_FALSE(options.RAWHalfSize);
}

TEST(LoadRecords, ClearKeepsLoaderUsed) {
  // Every field starts away from its cleared value, so a field the clear skipped would show up
  // below.
  TLoadResult result{1, 2, 3, 4, lkWIC, GUID_ContainerFormatHeif};
  ClearLoadResult(result);
  EXPECT_EQ(result.OriginalWidth, 0);
  EXPECT_EQ(result.OriginalHeight, 0);
  EXPECT_EQ(result.OriginalBitDepth, 0);
  EXPECT_EQ(result.ImageFormat, -1);
  // The clear leaves this field alone, so after a load in which nothing decoded it still holds
  // what the caller put there; only the return value tells failure.
  EXPECT_EQ(result.LoaderUsed, lkWIC);
  EXPECT_TRUE(IsEqualGUID(result.Container, GUID_NULL));
}

TEST(LoadRecords, WICFormatsAndNames) {
  // The cast 200 stands for a value outside the named formats, which must map to -1 and not index
  // past a table.
  const std::pair<vcl::TWICImageFormat, int> formats[] = {
      {vcl::wifBmp, 0}, {vcl::wifPng, 13}, {vcl::wifJpeg, 2},       {vcl::wifGif, 25},
      {vcl::wifTiff, 18}, {vcl::wifWMPhoto, -1}, {vcl::wifOther, -1}, {vcl::TWICImageFormat(200), -1},
  };
  for (const auto& [wic, code] : formats) EXPECT_EQ(WICFormatToFIF(wic), code) << int(wic);
  EXPECT_EQ(GetFormatName(0), u"Windows or OS/2 Bitmap");
  EXPECT_EQ(GetFormatName(13), u"Portable Network Graphics");
  EXPECT_EQ(GetFormatName(34), u"RAW camera image");
  EXPECT_EQ(GetFormatName(-1), u"Unknown picture format");
  // Code 36 is the last one with a name, so 37 probes just past the end.
  EXPECT_EQ(GetFormatName(37), u"Unknown picture format");
}

TEST(LoadRecords, ContainerNames) {
  // GUID_NULL is what a cleared result holds; a pixel format's GUID is well formed but names no
  // container, so both give an empty name.
  const std::pair<GUID, std::u16string_view> names[] = {
      {GUID_ContainerFormatHeif, u"HEIF"}, {GUID_ContainerFormatJpegXL, u"JPEG XL"},
      {GUID_ContainerFormatWebp, u"WebP"}, {GUID_ContainerFormatPng, u"PNG"},
      {GUID_ContainerFormatWmp, u"JPEG XR"}, {GUID_ContainerFormatIco, u"ICO"},
      {GUID_NULL, u""},  // no container
      {GUID_WICPixelFormat24bppBGR, u""},
  };
  for (const auto& [container, name] : names) EXPECT_EQ(GetContainerName(container), name);
}
