// Decoding through the real FreeImage into bitmaps: the fit rule, pixels and
// orientation checked against FreeImage's own, the reported originals, and
// every failure path of the load routines.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "TestSupport.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageMetadata.h"
#include "freeimage/FreeImageSource.h"
#include "platform/GdiTestSupport.h"

using namespace FreeImageLoader;
using namespace FreeImage;
using gdi_testing::GdiHandleCount;
using testing_support::Corpus;
using testing_support::U16;

namespace {

// FreeImage's own decode of a file, as reference (JPEGs decoded accurately,
// as the loader does).
TFIBitmapPtr Reference(const std::filesystem::path& path) {
  const std::string name = path.string();
  const int format = FI.FreeImage_GetFileType(name.c_str(), 0);
  return TFIBitmapPtr(FI.FreeImage_Load(format, name.c_str(), format == FIF_JPEG ? JPEG_ACCURATE : 0));
}

// The outputs of one load, with sentinels to see what was written.
struct Outputs {
  int width = -7, height = -7, depth = -7, format = -7;
};

bool Load(const std::filesystem::path& path, vcl::TBitmap& bitmap, Outputs& out, int targetWidth = 0,
          int targetHeight = 0, int hint = 0) {
  return FILoadImage(U16(path), bitmap, targetWidth, targetHeight, FILTER_BOX, out.width, out.height, true, false,
                     out.format, out.depth, hint);
}

bool LoadMemory(const std::vector<unsigned char>& data, vcl::TBitmap& bitmap, Outputs& out) {
  return FILoadImageFromMemory(data.data(), data.size(), bitmap, 0, 0, FILTER_BOX, true, false, out.width,
                               out.height, out.depth, out.format, 0);
}

class FreeImageDecoding : public GdiHandleCount {};

// Equal to FreeImage_Rescale's result in everything the callers see: header
// (size, depth, resolution), every byte of the pixel block including row
// padding, and the metadata.
void ExpectSameImage(FIBITMAP* expected, FIBITMAP* actual) {
  ASSERT_NE(expected, nullptr);
  ASSERT_NE(actual, nullptr);
  ASSERT_EQ(std::memcmp(FI.FreeImage_GetInfoHeader(expected), FI.FreeImage_GetInfoHeader(actual),
                        sizeof(BITMAPINFOHEADER)),
            0);
  ASSERT_EQ(FI.FreeImage_GetPitch(expected), FI.FreeImage_GetPitch(actual));
  const std::size_t bytes = std::size_t{FI.FreeImage_GetPitch(expected)} * FI.FreeImage_GetHeight(expected);
  EXPECT_EQ(std::memcmp(FI.FreeImage_GetBits(expected), FI.FreeImage_GetBits(actual), bytes), 0);
  EXPECT_EQ(FICommentInteger(actual, "OriginalJPEGWidth"), FICommentInteger(expected, "OriginalJPEGWidth"));
}

const FREE_IMAGE_FILTER AllFilters[] = {FILTER_BOX,        FILTER_BICUBIC,   FILTER_BILINEAR,
                                        FILTER_BSPLINE,    FILTER_CATMULLROM, FILTER_LANCZOS3};

// The painting decoded at a quarter of its size (1500 x 1000, 24 bits, with
// the decoder's note of the file's size), as the thumbnails decode it.
TFIBitmapPtr QuarterPainting() {
  const std::string name = Corpus("jpeg/lomiri-Painting-Colors_6000x4000.jpg").string();
  return TFIBitmapPtr(FI.FreeImage_Load(FIF_JPEG, name.c_str(), (1500 << 16) | JPEG_ACCURATE));
}

}  // namespace

TEST_F(FreeImageDecoding, FitRule) {
  struct Case {
    unsigned w, h;
    int width, height;
    bool keep, dontResizeSmaller;
    unsigned expectedWidth, expectedHeight;  // equal to w x h: the very same image comes back
  };
  const Case cases[] = {
      {4000, 3000, 800, 800, true, false, 800, 600},
      {300, 200, 800, 600, true, true, 300, 200},   // strictly smaller: not enlarged
      {300, 200, 800, 600, true, false, 800, 533},  // factor 2.666...
      {800, 200, 800, 600, true, true, 800, 200},   // width not strictly smaller: factor 1 anyway
      {300, 200, 800, 600, false, false, 800, 600},
      {300, 200, 800, 600, false, true, 800, 600},  // DontResizeSmaller needs KeepAspectRatio
      {10, 5, 5, 5, true, false, 5, 2},             // 2.5 rounds to 2
      {10, 7, 5, 5, true, false, 5, 4},             // 3.5 rounds to 4
      {300, 200, 0, 600, true, false, 300, 200},    // a zero target means no rescaling
      {300, 200, 800, 0, false, false, 300, 200},
      {300, 200, -800, -600, false, false, 300, 200},  // FreeImage cannot make it: kept
      {1000, 1, 10, 10, true, false, 1000, 1},          // would round to 10 x 0: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " into " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + (c.keep ? " keep" : "") + (c.dontResizeSmaller ? " dontResize" : ""));
    FIBITMAP* source = FI.FreeImage_Allocate(int(c.w), int(c.h), 8, 0, 0, 0);
    ASSERT_NE(source, nullptr);
    FIBITMAP* result = FIFitRescale(source, c.width, c.height, FILTER_BOX, c.keep, c.dontResizeSmaller, true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(FI.FreeImage_GetWidth(result), c.expectedWidth);
    EXPECT_EQ(FI.FreeImage_GetHeight(result), c.expectedHeight);
    const bool unchanged = c.expectedWidth == c.w && c.expectedHeight == c.h;
    EXPECT_EQ(result == source, unchanged);
    FI.FreeImage_Unload(result);  // the source went with UnloadSource, or is the result
  }
  // Without UnloadSource the caller keeps both.
  TFIBitmapPtr source(FI.FreeImage_Allocate(40, 30, 24, 0, 0, 0));
  TFIBitmapPtr result(FIFitRescale(source.get(), 8, 8, FILTER_BILINEAR, true, false, false));
  EXPECT_EQ(FI.FreeImage_GetWidth(result.get()), 8u);
  EXPECT_EQ(FI.FreeImage_GetWidth(source.get()), 40u);
}

// The rescale in bands of rows, then of columns, on several threads, gives
// FreeImage_Rescale's bits for every filter, odd sizes and band counts that
// do not divide them; so does the rescale the fit uses, which bands on its
// own from a quarter of a million pixels (eight bands from a million).
TEST_F(FreeImageDecoding, BandedRescaleIsFreeImagesRescale) {
  const auto painting = QuarterPainting();
  ASSERT_NE(painting, nullptr);
  ASSERT_EQ(FI.FreeImage_GetWidth(painting.get()), 1500u);
  ASSERT_GT(FICommentInteger(painting.get(), "OriginalJPEGWidth"), 0);
  const auto alpha = Reference(Corpus("png/misc/libpng-rgb-alpha-8-sRGB.png"));  // 256 x 256, 32 bits
  ASSERT_NE(alpha, nullptr);
  ASSERT_EQ(FI.FreeImage_GetBPP(alpha.get()), 32u);
  struct Case {
    FIBITMAP* source;
    int width, height;
    unsigned bands;
  };
  const Case cases[] = {
      {painting.get(), 800, 533, 8},    // the thumbnail's fit
      {painting.get(), 800, 533, 4},
      {painting.get(), 333, 777, 3},    // bands of 333 and 1000 / 3 lines
      {painting.get(), 1499, 1003, 7},  // one column less, taller
      {alpha.get(), 129, 85, 4},
      {alpha.get(), 255, 1, 2},
      {alpha.get(), 1, 300, 3},  // a single column: one band
  };
  for (const auto& c : cases) {
    for (const FREE_IMAGE_FILTER filter : AllFilters) {
      SCOPED_TRACE(testing::Message() << FI.FreeImage_GetBPP(c.source) << " bits into " << c.width << "x" << c.height
                                      << " in " << c.bands << " bands, filter " << filter);
      const TFIBitmapPtr expected(FI.FreeImage_Rescale(c.source, c.width, c.height, filter));
      const TFIBitmapPtr banded(FIRescaleInBands(c.source, c.width, c.height, filter, c.bands));
      ExpectSameImage(expected.get(), banded.get());
      const TFIBitmapPtr fitted(FIRescale(c.source, c.width, c.height, filter));
      ExpectSameImage(expected.get(), fitted.get());
    }
  }
}

// Where banding would not be FreeImage's own order of passes (enlarging in
// width, one size kept), for other depths, and without the part rescale,
// nothing is banded and the rescale is FreeImage_Rescale's single call.
TEST_F(FreeImageDecoding, RescaleNotBandedIsFreeImagesRescale) {
  const auto painting = QuarterPainting();
  ASSERT_NE(painting, nullptr);
  const TFIBitmapPtr grey(FI.FreeImage_ConvertToGreyscale(painting.get()));
  const TFIBitmapPtr rgb16(FI.FreeImage_Allocate(1200, 900, 16, 0x7C00, 0x03E0, 0x001F));
  ASSERT_NE(grey, nullptr);
  ASSERT_NE(rgb16, nullptr);
  struct Case {
    FIBITMAP* source;
    int width, height;
  };
  const Case cases[] = {
      {painting.get(), 2000, 1200},  // enlarged: vertical pass first
      {painting.get(), 1600, 500},   // wider, lower
      {painting.get(), 800, 1000},   // height kept: one pass
      {painting.get(), 1500, 600},   // width kept
      {grey.get(), 800, 533},        // 8 bits
      {rgb16.get(), 800, 600},       // 16 bits, rescaled into 24
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << FI.FreeImage_GetBPP(c.source) << " bits into " << c.width << "x" << c.height);
    EXPECT_EQ(TFIBitmapPtr(FIRescaleInBands(c.source, c.width, c.height, FILTER_LANCZOS3, 4)), nullptr);
    const TFIBitmapPtr expected(FI.FreeImage_Rescale(c.source, c.width, c.height, FILTER_LANCZOS3));
    ExpectSameImage(expected.get(), TFIBitmapPtr(FIRescale(c.source, c.width, c.height, FILTER_LANCZOS3)).get());
  }
  struct Restore {
    PFreeImage_RescaleRect saved = FI.FreeImage_RescaleRect;
    ~Restore() { FI.FreeImage_RescaleRect = saved; }
  } restore;
  FI.FreeImage_RescaleRect = nullptr;
  EXPECT_EQ(TFIBitmapPtr(FIRescaleInBands(painting.get(), 800, 533, FILTER_LANCZOS3, 4)), nullptr);
  const TFIBitmapPtr expected(FI.FreeImage_Rescale(painting.get(), 800, 533, FILTER_LANCZOS3));
  ExpectSameImage(expected.get(), TFIBitmapPtr(FIRescale(painting.get(), 800, 533, FILTER_LANCZOS3)).get());
  // An unknown filter fails in bands and in the single call alike.
  EXPECT_EQ(TFIBitmapPtr(FIRescale(painting.get(), 800, 533, 99)), nullptr);
}

TEST_F(FreeImageDecoding, ThirtyTwoBitImageKeepsAlphaAndOrientation) {
  const auto file = Corpus("png/misc/libpng-rgb-alpha-8-sRGB.png");
  const auto reference = Reference(file);
  ASSERT_NE(reference, nullptr);
  vcl::TBitmap bitmap;
  Outputs out;
  ASSERT_TRUE(Load(file, bitmap, out));
  EXPECT_EQ(out.format, FIF_PNG);
  EXPECT_EQ(out.depth, 32);
  EXPECT_EQ(out.width, 256);
  EXPECT_EQ(out.height, 256);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
  EXPECT_EQ(bitmap.AlphaFormat(), vcl::afDefined);
  EXPECT_TRUE(bitmap.Transparent());
  ASSERT_EQ(bitmap.Width(), 256);
  ASSERT_EQ(bitmap.Height(), 256);
  bool someTranslucent = false;
  for (int y = 0; y < 256; ++y) {
    const BYTE* expected = FI.FreeImage_GetScanLine(reference.get(), 255 - y);  // FreeImage counts from the bottom
    ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), expected, 256 * 4), 0) << "row " << y;
    for (int x = 0; x < 256; ++x) someTranslucent |= expected[4 * x + 3] != 0 && expected[4 * x + 3] != 255;
  }
  EXPECT_TRUE(someTranslucent) << "the sample should exercise straight alpha";
}

TEST_F(FreeImageDecoding, SixteenBitsPerChannelGoThroughThirtyTwoBits) {
  for (const char* name : {"png/misc/vips-sample.png", "png/misc/libpng-gray-alpha-16-sRGB.png"}) {
    SCOPED_TRACE(name);
    const auto reference = Reference(Corpus(name));
    ASSERT_NE(reference, nullptr);
    TFIBitmapPtr expected(FI.FreeImage_ConvertTo32Bits(reference.get()));
    ASSERT_NE(expected, nullptr);
    vcl::TBitmap bitmap;
    Outputs out;
    ASSERT_TRUE(Load(Corpus(name), bitmap, out));
    EXPECT_GT(out.depth, 32);  // the source's depth, before conversion
    EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
    const int w = bitmap.Width(), h = bitmap.Height();
    ASSERT_EQ(unsigned(w), FI.FreeImage_GetWidth(expected.get()));
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), FI.FreeImage_GetScanLine(expected.get(), h - 1 - y), size_t(w) * 4), 0)
          << "row " << y;
  }
}

// Samples that are not a bitmap's: before, 16-bit grey showed as 5-5-5
// colour, floating-point grey as colour with alpha, and floating-point colour
// and 64-bit grey did not load at all.
TEST_F(FreeImageDecoding, SamplesABitmapCannotHoldAreConvertedFirst) {
  enum Kind { Grey16, GreyOther, Colour };
  struct Case {
    const char* file;
    int depth;
    Kind kind;
  };
  const Case cases[] = {
      {"png/pngsuite/basn0g16.png", 16, Grey16},
      {"tiff/libtiff-minisblack-1c-16b.tiff", 16, Grey16},
      {"other/pfm/kimageformats-testcard_gray.pfm", 32, GreyOther},
      {"tiff/libtiff-test_float64_predictor2_le_lzw.tif", 64, GreyOther},
      {"other/hdr/vips-sample.hdr", 96, Colour},
      {"other/pfm/kimageformats-testcard_rgb.pfm", 96, Colour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto reference = Reference(Corpus(c.file));
    ASSERT_NE(reference, nullptr);
    vcl::TBitmap bitmap;
    Outputs out;
    ASSERT_TRUE(Load(Corpus(c.file), bitmap, out));
    EXPECT_EQ(out.depth, c.depth);  // the source's, before conversion
    const int w = bitmap.Width(), h = bitmap.Height();
    ASSERT_EQ(unsigned(w), FI.FreeImage_GetWidth(reference.get()));
    ASSERT_EQ(unsigned(h), FI.FreeImage_GetHeight(reference.get()));
    const auto pixels = gdi_testing::ReadPixels32(bitmap.Handle(), w, h);
    bool levels = false, colours = false;
    for (int y = 0; y < h; ++y) {
      const auto* samples = reinterpret_cast<const WORD*>(FI.FreeImage_GetScanLine(reference.get(), h - 1 - y));
      for (int x = 0; x < w; ++x) {
        const RGBQUAD& p = pixels[size_t(y) * w + x];
        const bool grey = p.rgbRed == p.rgbGreen && p.rgbGreen == p.rgbBlue;
        if (c.kind != Colour) {
          ASSERT_TRUE(grey) << x << "," << y;
        }
        if (c.kind == Grey16) {
          ASSERT_EQ(p.rgbRed, samples[x] >> 8) << x << "," << y;
        }
        levels |= p.rgbRed != pixels[0].rgbRed;
        colours |= !grey;
      }
    }
    EXPECT_TRUE(levels) << "more than one level";
    if (c.kind == Colour) {
      EXPECT_TRUE(colours);
    }
  }
}

TEST_F(FreeImageDecoding, OtherDepthsBecomeScreenBitmaps) {
  struct Case {
    const char* file;
    int format, depth;
  };
  const Case cases[] = {
      {"gif/pillow-hopper.gif", FIF_GIF, 8},
      {"jpeg/pillow-flower.jpg", FIF_JPEG, 24},
      {"other/bmp/bmpsuite-g16bf565.bmp", FIF_BMP, 16},
      {"other/bmp/bmpsuite-g01bw.bmp", FIF_BMP, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto reference = Reference(Corpus(c.file));
    ASSERT_NE(reference, nullptr);
    TFIBitmapPtr expected(FI.FreeImage_ConvertTo32Bits(reference.get()));
    vcl::TBitmap bitmap;
    Outputs out;
    ASSERT_TRUE(Load(Corpus(c.file), bitmap, out));
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.depth, c.depth);
    EXPECT_EQ(bitmap.PixelFormat(), vcl::pfDevice);
    BITMAP bm{};
    ASSERT_NE(GetObjectW(bitmap.Handle(), sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmBits, nullptr);
    // Colours read back through GDI match FreeImage's (the palette resolved).
    const int w = bitmap.Width(), h = bitmap.Height();
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    const auto pixels = gdi_testing::ReadPixels32(bitmap.Handle(), w, h);
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const RGBQUAD*>(FI.FreeImage_GetScanLine(expected.get(), h - 1 - y));
      for (int x = 0; x < w; ++x)
        ASSERT_TRUE(gdi_testing::SameColor(pixels[size_t(y) * w + x], row[x])) << x << "," << y;
    }
  }
}

TEST_F(FreeImageDecoding, JpegSizeHint) {
  vcl::TBitmap bitmap;
  Outputs out;
  // The decoder scales down; the file's size comes from the metadata.
  ASSERT_TRUE(Load(Corpus("jpeg/lomiri-Painting-Colors_6000x4000.jpg"), bitmap, out, 0, 0, 800));
  EXPECT_EQ(out.width, 6000);
  EXPECT_EQ(out.height, 4000);
  EXPECT_EQ(out.depth, 24);
  EXPECT_LT(bitmap.Width(), 6000);
  EXPECT_GE(bitmap.Width(), 800);
  // No reduction: a hint at or above the width, or one that no power-of-two
  // scale reaches. FreeImage then notes no original size, and the decoded
  // size is the file's.
  const struct {
    const char* file;
    int hint, width, height;
  } unscaled[] = {{"jpeg/pillow-hopper_gray.jpg", 100, 128, 128},
                  {"jpeg/pillow-flower.jpg", 256, 480, 360},
                  {"jpeg/pillow-flower.jpg", 480, 480, 360},
                  {"jpeg/pillow-flower.jpg", 4000, 480, 360}};
  for (const auto& c : unscaled) {
    SCOPED_TRACE(testing::Message() << c.file << " with hint " << c.hint);
    ASSERT_TRUE(Load(Corpus(c.file), bitmap, out, 0, 0, c.hint));
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(bitmap.Width(), c.width);
  }
  // The memory path reports the same.
  std::unique_ptr<vcl::TBitmap> fromMemory;
  const auto jpeg = testing_support::ReadFile(Corpus("jpeg/pillow-flower.jpg"));
  ASSERT_TRUE(FILoadImageFromMemory(jpeg.data(), jpeg.size(), fromMemory, 0, 0, FILTER_BOX, true, false, out.width,
                                    out.height, out.depth, out.format, 256));
  EXPECT_EQ(out.width, 480);
  EXPECT_EQ(out.height, 360);
  // Hints that do not fit 16 bits still make defined flags.
  for (int hint : {-1, 32768, 0x12345, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_TRUE(Load(Corpus("jpeg/pillow-flower.jpg"), bitmap, out, 0, 0, hint)) << hint;
    EXPECT_EQ(out.format, FIF_JPEG);
  }
}

TEST_F(FreeImageDecoding, FitWhileLoading) {
  vcl::TBitmap bitmap;
  Outputs out;
  ASSERT_TRUE(Load(Corpus("png/misc/vips-sample.png"), bitmap, out, 100, 100));  // 290 x 442
  EXPECT_EQ(out.width, 290);
  EXPECT_EQ(out.height, 442);
  EXPECT_EQ(bitmap.Width(), 66);  // 290 x 100/442 = 65.6
  EXPECT_EQ(bitmap.Height(), 100);
}

TEST_F(FreeImageDecoding, IconsAreRefusedByNameButDecodeFromMemory) {
  const auto file = Corpus("other/ico/pillow-hopper.ico");
  std::unique_ptr<vcl::TBitmap> bitmap;
  Outputs out;
  EXPECT_FALSE(FILoadImage(U16(file), bitmap, 0, 0, FILTER_BOX, out.width, out.height, true, false, out.format,
                           out.depth, 0));
  EXPECT_EQ(out.format, -1);
  EXPECT_EQ(out.width, -7);  // not written
  EXPECT_EQ(out.depth, -7);
  EXPECT_EQ(bitmap, nullptr);

  const auto bytes = testing_support::ReadFile(file);
  EXPECT_TRUE(FILoadImageFromMemory(bytes.data(), bytes.size(), bitmap, 0, 0, FILTER_BOX, true, false, out.width,
                                    out.height, out.depth, out.format, 0));
  EXPECT_EQ(out.format, FIF_ICO);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), out.width);
  EXPECT_GT(out.width, 0);
}

TEST_F(FreeImageDecoding, FailuresLeaveTheOutputsAndANullBitmapAlone) {
  testing_support::ScratchDir dir;
  const char junk[] = "GIF89a but nothing after the signature";
  testing_support::WriteFile(dir / "broken.gif", junk, sizeof junk - 1);
  for (const auto& file : {dir / "broken.gif", dir / "missing.png", Corpus("malformed/gif/gdkpixbuf-bug785973.gif")}) {
    SCOPED_TRACE(file.string());
    std::unique_ptr<vcl::TBitmap> bitmap;
    Outputs out;
    EXPECT_FALSE(FILoadImage(U16(file), bitmap, 0, 0, FILTER_BOX, out.width, out.height, true, false, out.format,
                             out.depth, 0));
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(out.width, -7);
    EXPECT_EQ(out.height, -7);
    EXPECT_EQ(out.depth, -7);
    EXPECT_NE(out.format, -7);  // the detected code is always written
  }
  // A decodable file fills a null bitmap.
  std::unique_ptr<vcl::TBitmap> bitmap;
  Outputs out;
  EXPECT_TRUE(FILoadImage(U16(Corpus("gif/pillow-hopper.gif")), bitmap, 0, 0, FILTER_BOX, out.width, out.height, true,
                          false, out.format, out.depth, 0));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 128);
}

TEST_F(FreeImageDecoding, MemoryBlockFailures) {
  // A picture already in the bitmap does not make an undecodable block a
  // success.
  vcl::TBitmap bitmap;
  Outputs out;
  ASSERT_TRUE(Load(Corpus("gif/pillow-hopper.gif"), bitmap, out));
  const std::vector<unsigned char> junk(100, 0x5A);
  out = {};
  EXPECT_FALSE(LoadMemory(junk, bitmap, out));
  EXPECT_EQ(out.format, -1);
  EXPECT_EQ(out.width, -7);

  // Truncated: identified, not decoded.
  auto png = testing_support::ReadFile(Corpus("png/misc/vips-sample.png"));
  png.resize(60);
  std::unique_ptr<vcl::TBitmap> none;
  EXPECT_FALSE(FILoadImageFromMemory(png.data(), png.size(), none, 0, 0, FILTER_BOX, true, false, out.width,
                                     out.height, out.depth, out.format, 0));
  EXPECT_EQ(out.format, FIF_PNG);
  EXPECT_EQ(none, nullptr);

  // 4 GiB or more is refused before FreeImage would see a cut length (the
  // block is never read).
  const unsigned char tiny[1] = {0};
  for (std::uint64_t size : {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 100}) {
    out = {};
    EXPECT_FALSE(FILoadImageFromMemory(tiny, size, none, 0, 0, FILTER_BOX, true, false, out.width, out.height,
                                       out.depth, out.format, 0));
    EXPECT_EQ(out.format, -1);
    EXPECT_EQ(none, nullptr);
  }
  // The same bytes with an honest size decode, the content alone deciding.
  const auto gif = testing_support::ReadFile(Corpus("gif/pillow-hopper.gif"));
  EXPECT_TRUE(LoadMemory(gif, bitmap, out));
  EXPECT_EQ(out.format, FIF_GIF);
  EXPECT_EQ(out.depth, 8);
}

// FreeImage's DDS, Targa, icon and XBM readers take their headers at their
// word: data shorter than the pixels the header promises gave pictures of
// stale memory (a 24 x 20 DDS of 118 bytes differed on every run), an icon
// whose header lay past the end took its size from stale stack contents,
// and an XBM cut short kept its reader looking for the next number forever.
// Such data fail before FreeImage reads them; whole files still decode.
TEST_F(FreeImageDecoding, HeadersThatPromiseMoreThanTheDataHoldFail) {
  struct Case {
    const char* file;
    std::size_t cut;  // bytes kept; 0: all
    bool decodes;
  };
  const Case cases[] = {
      {"malformed/dds/oiio-dds_bc3_no_full_header.dds", 0, false},
      {"malformed/dds/oiio-dds_bc3_just_header.dds", 0, false},
      {"other/dds/oiio-dds_bc1.dds", 0, true},
      {"other/dds/oiio-dds_bc1.dds", 140, false},
      {"other/dds/oiio-dds_r5g6b5.dds", 0, true},
      {"other/dds/oiio-dds_r5g6b5.dds", 300, false},
      {"other/tga/oiio-CCM8.TGA", 0, true},
      {"other/tga/oiio-CCM8.TGA", 140, false},
      {"other/tga/oiio-UTC24.TGA", 0, true},
      {"other/tga/oiio-UTC24.TGA", 40000, false},
      {"malformed/tga/gdkpixbuf-colormap-image-without-colormap.tga", 0, false},  // an icon inside
      {"malformed/ico/gdkpixbuf-bug779012.ico", 0, false},
      {"other/ico/pillow-hopper.ico", 0, true},
      {"other/ico/pillow-hopper.ico", 600, false},
      {"other/xbm/pillow-hopper.xbm", 0, true},
      {"other/xbm/pillow-hopper.xbm", 6000, false},
      {"other/xbm/pillow-hopper.xbm", 81, false},  // just after the declaration
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(c.cut));
    auto data = testing_support::ReadFile(Corpus(c.file));
    if (c.cut != 0) {
      ASSERT_LT(c.cut, data.size());
      data.resize(c.cut);
    }
    for (int run = 0; run < 2; ++run) {
      vcl::TBitmap bitmap;
      Outputs out;
      EXPECT_EQ(LoadMemory(data, bitmap, out), c.decodes);
      EXPECT_EQ(bitmap.Empty(), !c.decodes);
      if (!c.decodes) {
        EXPECT_EQ(out.width, -7);
      }
      // By name: icons are refused, the others are read from the file.
      if (c.cut == 0 && !std::string(c.file).ends_with(".ico")) {
        vcl::TBitmap fromFile;
        Outputs fileOut;
        EXPECT_EQ(Load(Corpus(c.file), fromFile, fileOut), c.decodes);
      }
    }
  }
}

// A Targa 2.0 postage stamp claiming more rows than lie between it and the
// footer made FreeImage's reader copy them from past the end of its buffer
// (a crash the fuzzing found).
TEST_F(FreeImageDecoding, TargaStampLargerThanItsDataFails) {
  auto data = testing_support::ReadFile(Corpus("other/tga/oiio-CTC32.TGA"));
  constexpr std::size_t Stamp = 10284;  // where the file's extension area puts its 64 x 64 stamp
  ASSERT_GT(data.size(), Stamp + 2);
  ASSERT_EQ(data[Stamp], 64);
  ASSERT_EQ(data[Stamp + 1], 64);
  vcl::TBitmap whole;
  Outputs wholeOut;
  EXPECT_TRUE(LoadMemory(data, whole, wholeOut));
  data[Stamp] = data[Stamp + 1] = 200;
  vcl::TBitmap bitmap;
  Outputs out;
  EXPECT_FALSE(LoadMemory(data, bitmap, out));
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(out.width, -7);
}

// A file whose reads bring less than it held when it was opened (here cut
// meanwhile, as a read error would) gives no picture: its reader would have
// decoded the missing rows as black.
TEST_F(FreeImageDecoding, AFileThatFailsWhileReadGivesNoPicture) {
  testing_support::ScratchDir dir;
  const auto path = dir / "picture.bmp";
  const auto bmp = testing_support::ReadFile(Corpus("other/bmp/bmpsuite-g24.bmp"));
  testing_support::WriteFile(path, bmp.data(), bmp.size());
  {
    TFISource whole(U16(path));
    const TFIBitmapPtr image(FILoadFromSource(FIF_BMP, whole, 0));
    EXPECT_NE(image, nullptr);
    EXPECT_FALSE(whole.Failed());
  }
  TFISource cut(U16(path));
  std::filesystem::resize_file(path, bmp.size() / 2);
  const TFIBitmapPtr image(FILoadFromSource(FIF_BMP, cut, 0));
  EXPECT_EQ(image, nullptr);
  EXPECT_TRUE(cut.Failed());
}

// Without FreeImage's entry point for reading procedures of our own,
// FreeImage reads files and blocks itself; damaged headers still fail first.
TEST_F(FreeImageDecoding, WithoutTheReadingEntryPointFreeImageReadsItself) {
  struct Restore {
    PFreeImage_LoadFromHandle saved = FI.FreeImage_LoadFromHandle;
    ~Restore() { FI.FreeImage_LoadFromHandle = saved; }
  } restore;
  ASSERT_NE(restore.saved, nullptr);
  FI.FreeImage_LoadFromHandle = nullptr;
  vcl::TBitmap bitmap;
  Outputs out;
  EXPECT_TRUE(Load(Corpus("gif/pillow-hopper.gif"), bitmap, out));
  EXPECT_EQ(out.width, 128);
  const auto gif = testing_support::ReadFile(Corpus("gif/pillow-hopper.gif"));
  EXPECT_TRUE(LoadMemory(gif, bitmap, out));
  const auto dds = testing_support::ReadFile(Corpus("malformed/dds/oiio-dds_bc3_no_full_header.dds"));
  EXPECT_FALSE(LoadMemory(dds, bitmap, out));
  EXPECT_FALSE(Load(Corpus("malformed/dds/oiio-dds_bc3_no_full_header.dds"), bitmap, out));
}

// Readers that do not look at what a read brought (PCX, Sun raster, IFF,
// PSD) decode data cut short from what FreeImage's reads left in their
// buffers. What a read finds missing is zero: the picture is the same
// whatever the heap held before.
TEST_F(FreeImageDecoding, ShortDataNeverLeaveStaleMemoryInThePicture) {
  struct Case {
    const char* file;
    std::size_t cut;
  };
  const Case cases[] = {
      {"other/pcx/kimageformats-rgb.pcx", 0},
      {"other/pcx/kimageformats-bw.pcx", 140},
      {"other/ras/pillow-hopper.ras", 140},
      {"other/iff/kimageformats-flag_ham6.iff", 140},
      {"other/psd/oiio-psd_rgba_8.psd", 40},
  };
  // The pixels a load gave, or nothing, with the heap filled with `fill`
  // first (fresh blocks come as fill ^ 0xFF, freed ones as fill).
  const auto decode = [](const std::vector<unsigned char>& data, int fill) {
    mallopt(M_PERTURB, fill);
    vcl::TBitmap bitmap;
    Outputs out;
    const bool loaded = LoadMemory(data, bitmap, out);
    mallopt(M_PERTURB, 0);
    std::vector<unsigned char> pixels;
    if (!loaded) return pixels;
    bitmap.SetPixelFormat(vcl::pf32bit);
    for (int y = 0; y < bitmap.Height(); ++y) {
      const auto* row = static_cast<const unsigned char*>(bitmap.ScanLine(y));
      pixels.insert(pixels.end(), row, row + 4 * static_cast<std::size_t>(bitmap.Width()));
    }
    return pixels;
  };
  for (const auto& c : cases) {
    auto data = testing_support::ReadFile(Corpus(c.file));
    data.resize(c.cut != 0 ? c.cut : data.size() / 2);
    SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(data.size()));
    EXPECT_EQ(decode(data, 0x11), decode(data, 0xEE));
  }
}

TEST_F(FreeImageDecoding, WithoutFreeImageNothingIsWritten) {
  UnloadFreeImageLibrary();
  EXPECT_FALSE(LoadFreeImageLibrary(u"libkorvane-no-such-freeimage.so.3"));
  vcl::TBitmap bitmap;
  Outputs out;
  EXPECT_FALSE(Load(Corpus("gif/pillow-hopper.gif"), bitmap, out));
  const auto gif = testing_support::ReadFile(Corpus("gif/pillow-hopper.gif"));
  EXPECT_FALSE(LoadMemory(gif, bitmap, out));
  EXPECT_EQ(out.format, -7);
  EXPECT_EQ(out.width, -7);
  EXPECT_TRUE(bitmap.Empty());
  ASSERT_TRUE(LoadFreeImageLibrary());
}

// FreeImage knows a Canon CRW by its signature, but camera RAW belongs to the
// LibRaw back end: from memory as by name, FreeImage's own RAW decoder (which
// reports the damaged stub on stderr) is never asked.
TEST_F(FreeImageDecoding, CameraRawIsLeftToLibRawInMemoryToo) {
  const auto crw = testing_support::ReadFile(Corpus("malformed/raw-stubs/exiftool-CanonRaw.crw"));
  std::unique_ptr<vcl::TBitmap> none;
  Outputs out;
  testing_support::StderrCapture capture;
  EXPECT_FALSE(FILoadImageFromMemory(crw.data(), crw.size(), none, 0, 0, FILTER_BOX, true, false, out.width,
                                     out.height, out.depth, out.format, 0));
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(out.format, -1);
  EXPECT_EQ(none, nullptr);
}
