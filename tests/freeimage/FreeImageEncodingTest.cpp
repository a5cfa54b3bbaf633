// Encoding through the real FreeImage: bitmaps into files, header
// information, and file-to-file conversion. Every file written is checked by
// decoding it with GraphicsMagick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "MagickDecoder.h"
#include "TestSupport.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "platform/GdiTestSupport.h"

using namespace FreeImageLoader;
using namespace FreeImage;
using gdi_testing::GdiHandleCount;
using magick_testing::Decode;
using testing_support::Corpus;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

class FreeImageEncoding : public GdiHandleCount {
 protected:
  ScratchDir scratch_;
};

// Flat 16 x 16 blocks (JPEG's colour cells, so that JPEG keeps them nearly
// exact) of four colours, each with its own alpha, straight.
RGBQUAD Block(int x, int y) {
  static constexpr RGBQUAD colours[4] = {{200, 40, 10, 255}, {10, 220, 30, 128}, {240, 240, 20, 0}, {60, 60, 200, 32}};
  return colours[((x / 16) + (y / 16)) % 4];
}

void MakeBlocks(vcl::TBitmap& bitmap, int width, int height) {
  bitmap.SetPixelFormat(vcl::pf32bit);
  bitmap.SetSize(width, height);
  bitmap.SetAlphaFormat(vcl::afDefined);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<RGBQUAD*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x) row[x] = Block(x, y);
  }
}

// Largest difference of one colour sample between the decoded file and the
// expected picture; alpha is compared separately. A lossy file is compared
// away from the block edges (`inset` pixels), where its encoder smears.
int ColourDistance(const magick_testing::TDecoded& decoded, const std::vector<RGBQUAD>& expected, int inset = 0) {
  const auto inside = [inset](int v) { return v % 16 >= inset && v % 16 < 16 - inset; };
  int worst = 0;
  for (int y = 0; y < decoded.Height; ++y)
    for (int x = 0; x < decoded.Width; ++x) {
      if (!inside(x) || !inside(y)) continue;
      const auto& got = decoded.At(x, y);
      const RGBQUAD& want = expected[static_cast<std::size_t>(y) * decoded.Width + x];
      worst = std::max(
          {worst, std::abs(got[0] - want.rgbRed), std::abs(got[1] - want.rgbGreen), std::abs(got[2] - want.rgbBlue)});
    }
  return worst;
}

bool AllOpaque(const magick_testing::TDecoded& decoded) {
  for (const auto& pixel : decoded.Pixels)
    if (pixel[3] != 255) return false;
  return true;
}

// A JPEG (24 bits) or GIF (palette) decoded by FreeImage into a bitmap: a
// device-dependent bitmap.
void LoadThroughFreeImage(const char* file, vcl::TBitmap& bitmap) {
  int width = 0, height = 0, format = 0, depth = 0;
  ASSERT_TRUE(FILoadImage(U16(Corpus(file)), bitmap, 0, 0, FILTER_BOX, width, height, true, false, format, depth, 0));
  ASSERT_EQ(bitmap.PixelFormat(), vcl::pfDevice);
}

}  // namespace

// --- FISaveImage ---------------------------------------------------------

TEST_F(FreeImageEncoding, SavedBitmapDecodesElsewhere) {
  constexpr int width = 64, height = 32;
  vcl::TBitmap bitmap;
  MakeBlocks(bitmap, width, height);
  std::vector<RGBQUAD> expected(width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) expected[y * width + x] = Block(x, y);

  struct Case {
    const char* name;
    int format;
    bool save24Bit;
    const char* magick;
    bool alpha;            // the bitmap's alpha is in the file
    bool palette;          // written as a colour-mapped picture
    int inset, tolerance;  // how the colours are compared
  };
  const Case cases[] = {
      {"a.png", FIF_PNG, false, "PNG", true, false, 0, 0},
      {"b.png", FIF_PNG, true, "PNG", false, false, 0, 0},
      {"c.jpg", FIF_JPEG, false, "JPEG", false, false, 4, 8},  // 24 bits whatever Save24Bit says
      {"d.gif", FIF_GIF, false, "GIF", false, true, 0, 8},     // 24 bits, then quantized
      {"e.tif", FIF_TIFF, false, "TIFF", true, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = scratch_ / c.name;
    ASSERT_TRUE(FISaveImage(bitmap.Handle(), U16(path), c.format, 0, c.save24Bit));
    const auto decoded = Decode(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Magick, c.magick);
    EXPECT_EQ(decoded->Width, width);
    EXPECT_EQ(decoded->Height, height);
    EXPECT_EQ(decoded->Matte, c.alpha);
    EXPECT_EQ(decoded->Palette, c.palette);
    if (c.palette) {
      EXPECT_LE(decoded->Colors, 256u);
    }
    EXPECT_LE(ColourDistance(*decoded, expected, c.inset), c.tolerance);
    if (c.alpha) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ASSERT_EQ(decoded->At(x, y)[3], Block(x, y).rgbReserved) << x << "," << y;
    } else {
      EXPECT_TRUE(AllOpaque(*decoded));
    }
  }
  // The caller's bitmap is only read.
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
  EXPECT_EQ(static_cast<const RGBQUAD*>(bitmap.ScanLine(0))[0].rgbReserved, 255);
}

// A bitmap marked afPremultiplied holds colours premultiplied by alpha;
// files hold them straight. Saved as premultiplied, the bitmap's colours are
// divided by alpha again (as closely as 8-bit premultiplied colours allow),
// before the conversions that drop the alpha.
TEST_F(FreeImageEncoding, PremultipliedBitmapIsWrittenStraight) {
  constexpr int width = 64, height = 32;
  vcl::TBitmap bitmap;
  MakeBlocks(bitmap, width, height);
  const auto premultiply = [](BYTE c, BYTE a) { return static_cast<BYTE>((c * a + 127) / 255); };
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<RGBQUAD*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x) {
      RGBQUAD& p = row[x];
      p = {premultiply(p.rgbBlue, p.rgbReserved), premultiply(p.rgbGreen, p.rgbReserved),
           premultiply(p.rgbRed, p.rgbReserved), p.rgbReserved};
    }
  }
  bitmap.SetAlphaFormat(vcl::afPremultiplied);
  // Alpha 32 holds a colour to within 127.5 / 32, so 4.
  std::vector<RGBQUAD> expected(width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      expected[y * width + x] = Block(x, y);
      if (Block(x, y).rgbReserved == 0) expected[y * width + x] = {0, 0, 0, 0};  // no colour left
    }
  for (const auto& [name, format, tolerance] : {std::tuple{"a.png", FIF_PNG, 4}, std::tuple{"b.jpg", FIF_JPEG, 8}}) {
    SCOPED_TRACE(name);
    const auto path = scratch_ / name;
    ASSERT_TRUE(FISaveImage(bitmap.Handle(), U16(path), format, 0, false, true));
    const auto decoded = Decode(path);
    ASSERT_TRUE(decoded);
    EXPECT_LE(ColourDistance(*decoded, expected, format == FIF_JPEG ? 4 : 0), tolerance);
    if (format != FIF_PNG) continue;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) ASSERT_EQ(decoded->At(x, y)[3], Block(x, y).rgbReserved) << x << "," << y;
  }
  // The caller's bitmap is only read.
  EXPECT_EQ(static_cast<const RGBQUAD*>(bitmap.ScanLine(0))[16].rgbGreen, premultiply(220, 128));
}

TEST_F(FreeImageEncoding, LoadedPictureSavesOpaque) {
  // FreeImage decodes of up to 24 bits become device-dependent bitmaps, whose
  // fourth byte is no alpha: the files written from them must be opaque and
  // hold the same picture.
  for (const char* source : {"jpeg/pillow-flower.jpg", "gif/giflib-porsche.gif"}) {
    SCOPED_TRACE(source);
    vcl::TBitmap bitmap;
    LoadThroughFreeImage(source, bitmap);
    const auto pixels = gdi_testing::ReadPixels32(bitmap.Handle(), bitmap.Width(), bitmap.Height());
    for (const auto& [name, format] : {std::pair{"out.png", FIF_PNG}, std::pair{"out.tif", FIF_TIFF}}) {
      SCOPED_TRACE(name);
      const auto path = scratch_ / name;
      ASSERT_TRUE(FISaveImage(bitmap.Handle(), U16(path), format, 0, false));
      const auto decoded = Decode(path);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->Width, bitmap.Width());
      EXPECT_EQ(decoded->Height, bitmap.Height());
      EXPECT_FALSE(decoded->Matte);
      EXPECT_TRUE(AllOpaque(*decoded));
      EXPECT_EQ(ColourDistance(*decoded, pixels), 0);
    }
    EXPECT_EQ(bitmap.PixelFormat(), vcl::pfDevice) << "the caller's bitmap is only read";
  }
}

TEST_F(FreeImageEncoding, RescaledDeviceBitmapStaysOpaque) {
  vcl::TBitmap bitmap;
  LoadThroughFreeImage("jpeg/pillow-flower.jpg", bitmap);
  ASSERT_TRUE(FIRescaleBitmap(bitmap, 120, 120, FILTER_BILINEAR, true, false));
  EXPECT_EQ(bitmap.Width(), 120);
  EXPECT_EQ(bitmap.Height(), 90);
  // Still a picture without alpha, not a 32-bit one whose alpha is all 0.
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pfDevice);
  const auto path = scratch_ / "small.png";
  ASSERT_TRUE(FISaveImage(bitmap.Handle(), U16(path), FIF_PNG, 0, false));
  const auto decoded = Decode(path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Width, 120);
  EXPECT_TRUE(AllOpaque(*decoded));
}

TEST_F(FreeImageEncoding, SaveFailuresWriteNothing) {
  vcl::TBitmap bitmap;
  MakeBlocks(bitmap, 16, 16);
  const auto path = scratch_ / "kept.png";
  testing_support::WriteFile(path, "precious", 8);

  // No format at all, or a code past FreeImage's last: the existing file is
  // not even opened.
  for (const int format : {FIF_UNKNOWN, FIF_JXR + 1, 1000}) {
    EXPECT_FALSE(FISaveImage(bitmap.Handle(), U16(path), format, 0, false));
    EXPECT_EQ(testing_support::ReadFile(path).size(), 8u);
  }
  EXPECT_FALSE(FISaveImage(bitmap.Handle(), U16(scratch_ / "none.png"), FIF_UNKNOWN, 0, false));
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "none.png"));

  // No bitmap: nothing to capture.
  HBITMAP gone = CreateBitmap(2, 2, 1, 32, nullptr);
  DeleteObject(gone);
  EXPECT_FALSE(FISaveImage(gone, U16(scratch_ / "gone.png"), FIF_PNG, 0, false));
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "gone.png"));

  // Formats FreeImage reads but cannot write: neither created nor truncated.
  for (const int format : {FIF_RAW, FIF_PCD}) {
    EXPECT_FALSE(FISaveImage(bitmap.Handle(), U16(scratch_ / "x.raw"), format, 0, false));
    EXPECT_FALSE(FISaveImage(bitmap.Handle(), U16(path), format, 0, false));
    EXPECT_EQ(testing_support::ReadFile(path).size(), 8u);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "x.raw"));
}

TEST_F(FreeImageEncoding, FullDiskFailsAndKeepsTheOldFile) {
  // FreeImage's own file writing ignores failed writes and closes: a full
  // disk gave a truncated file and success.
  vcl::TBitmap bitmap;
  LoadThroughFreeImage("jpeg/pillow-flower.jpg", bitmap);
  const auto kept = scratch_ / "kept.png";
  testing_support::WriteFile(kept, "precious", 8);
  const auto source = U16(Corpus("jpeg/pillow-flower.jpg"));
  for (const int format : {FIF_PNG, FIF_TIFF}) {
    SCOPED_TRACE(format);
    const testing_support::FileSizeLimit full(4096);
    EXPECT_FALSE(FISaveImage(bitmap.Handle(), U16(kept), format, 0, false));
    EXPECT_FALSE(FILoadRescaleSave(source, U16(kept), format, 0, 0, 0, FILTER_BOX, true, false, 0));
    EXPECT_FALSE(FISaveImage(bitmap.Handle(), U16(scratch_ / "new.img"), format, 0, false));
  }
  EXPECT_EQ(testing_support::ReadFile(kept), (std::vector<unsigned char>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(testing_support::Listing(scratch_.path()), std::vector<std::string>{"kept.png"});
}

// --- FIImageInfo ------------------------------------------------------------

TEST_F(FreeImageEncoding, ImageInfoReadsHeaders) {
  struct Case {
    const char* file;
    int format, depth;
  };
  const Case cases[] = {
      {"png/pngsuite/basn6a16.png", FIF_PNG, 64},  {"png/misc/libpng-rgb-16-sRGB.png", FIF_PNG, 48},
      {"png/pngsuite/basn0g16.png", FIF_PNG, 16},  {"jpeg/pillow-flower.jpg", FIF_JPEG, 24},
      {"gif/giflib-porsche.gif", FIF_GIF, 8},      {"tiff/pillow-hopper_lzw.tif", FIF_TIFF, 24},
      {"other/bmp/bmpsuite-g24.bmp", FIF_BMP, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int format = -7, width = -7, height = -7, depth = -7;
    ASSERT_TRUE(FIImageInfo(U16(Corpus(c.file)), format, width, height, depth));
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(depth, c.depth);
    // The size as another decoder sees it.
    const auto decoded = Decode(Corpus(c.file));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(width, decoded->Width);
    EXPECT_EQ(height, decoded->Height);
  }
}

TEST_F(FreeImageEncoding, ImageInfoFailures) {
  // Not an image; an icon, which detection refuses by name; a PNG cut inside
  // its header, whose detected format is kept.
  const auto text = scratch_ / "notes.txt";
  testing_support::WriteFile(text, "no picture here, only text\n", 27);
  const auto png = testing_support::ReadFile(Corpus("png/pngsuite/basn6a16.png"));
  const auto cut = scratch_ / "cut.png";
  testing_support::WriteFile(cut, png.data(), 20);
  struct Case {
    std::filesystem::path path;
    int format;
  };
  const Case cases[] = {
      {text, FIF_UNKNOWN},
      {Corpus("other/ico/pillow-hopper.ico"), FIF_UNKNOWN},
      {scratch_ / "missing.png", FIF_PNG},  // known by name alone
      {cut, FIF_PNG},
      // Headers that promise more than the file holds: an icon (under a
      // Targa name) whose bitmap header lies past the end, which gave a size
      // from stale memory, different on every run; a DDS shorter than its
      // own header.
      {Corpus("malformed/tga/gdkpixbuf-colormap-image-without-colormap.tga"), FIF_ICO},
      {Corpus("malformed/dds/oiio-dds_bc3_no_full_header.dds"), FIF_DDS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    for (int run = 0; run < 2; ++run) {
      int format = -7, width = -7, height = -7, depth = -7;
      EXPECT_FALSE(FIImageInfo(U16(c.path), format, width, height, depth));
      EXPECT_EQ(format, c.format);
      EXPECT_EQ(width, 0);
      EXPECT_EQ(height, 0);
      EXPECT_EQ(depth, 0);
    }
  }
}

// --- FILoadRescaleSave -------------------------------------------------------

TEST_F(FreeImageEncoding, ConversionDepthRules) {
  struct Case {
    const char* source;
    int format, bitDepth;
    const char* magick;
    unsigned depth;  // bits per sample in the file
    bool alpha;
  };
  const Case cases[] = {
      // 16 bits per channel: WebP only takes 8, so through 32 bits.
      {"png/pngsuite/basn6a16.png", FIF_WEBP, 0, "WEBP", 8, true},
      {"png/misc/libpng-rgb-16-sRGB.png", FIF_WEBP, 0, "WEBP", 8, false},
      // Depth 0 (or any but 24 and 32) leaves the source's depth to the encoder.
      {"png/misc/libpng-rgb-16-sRGB.png", FIF_PNG, 0, "PNG", 16, false},
      {"png/pngsuite/basn6a16.png", FIF_PNG, 0, "PNG", 16, true},
      {"png/pngsuite/basn6a16.png", FIF_PNG, 16, "PNG", 16, true},
      {"png/pngsuite/basn6a16.png", FIF_PNG, 32, "PNG", 8, true},
      {"png/misc/libpng-rgb-16-sRGB.png", FIF_PNG, 24, "PNG", 8, false},
      // The depth is only reduced: a 24-bit JPEG asked for 32 stays 24.
      {"jpeg/pillow-flower.jpg", FIF_PNG, 32, "PNG", 8, false},
      // 64 bits to 32, then to 24 for JPEG.
      {"png/pngsuite/basn6a16.png", FIF_JPEG, 32, "JPEG", 8, false},
      {"jpeg/pillow-flower.jpg", FIF_GIF, 0, "GIF", 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " as " + c.magick + " depth " + std::to_string(c.bitDepth));
    const auto path = scratch_ / "out";
    std::filesystem::remove(path);
    ASSERT_TRUE(
        FILoadRescaleSave(U16(Corpus(c.source)), U16(path), c.format, 0, 0, 0, FILTER_BOX, true, false, c.bitDepth));
    const auto decoded = Decode(path);
    const auto original = Decode(Corpus(c.source));
    ASSERT_TRUE(decoded && original);
    EXPECT_EQ(decoded->Magick, c.magick);
    EXPECT_EQ(decoded->Width, original->Width);
    EXPECT_EQ(decoded->Height, original->Height);
    EXPECT_EQ(decoded->Depth, c.depth);
    EXPECT_EQ(decoded->Matte, c.alpha);
    EXPECT_EQ(decoded->Palette, c.format == FIF_GIF);
    if (c.alpha) {
      // The source's alpha survives, at 8 bits.
      int worst = 0;
      for (std::size_t i = 0; i < decoded->Pixels.size(); ++i)
        worst = std::max(worst, std::abs(decoded->Pixels[i][3] - original->Pixels[i][3]));
      EXPECT_LE(worst, 1);
    }
  }
}

TEST_F(FreeImageEncoding, WebPFromAnyDepthNeverCrashes) {
  // FreeImage's WebP encoder itself takes 24 and 32 bits only, and crashes
  // on anything else.
  struct Case {
    const char* source;
    bool converted;
  };
  const Case cases[] = {
      {"gif/giflib-porsche.gif", true},              // 4-bit palette
      {"png/misc/libpng-palette-1.png", true},       // 1-bit palette
      {"png/misc/libpng-rgb-alpha-8-sRGB.png", true},  // 32 bits: unchanged
      {"other/pfm/kimageformats-testcard_gray.pfm", false},  // 32-bit float grey: no conversion
      {"png/misc/libpng-gray-16-sRGB.png", false},           // 16-bit grey: no conversion
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto path = scratch_ / "out.webp";
    std::filesystem::remove(path);
    ASSERT_EQ(FILoadRescaleSave(U16(Corpus(c.source)), U16(path), FIF_WEBP, 0, 0, 0, FILTER_BOX, true, false, 0),
              c.converted);
    if (!c.converted) continue;
    const auto decoded = Decode(path);
    const auto original = Decode(Corpus(c.source));
    ASSERT_TRUE(decoded && original);
    EXPECT_EQ(decoded->Magick, "WEBP");
    EXPECT_EQ(decoded->Width, original->Width);
    EXPECT_EQ(decoded->Height, original->Height);
  }
  // A bitmap of few colours, saved from its handle.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, 8, 1, 8, BI_RGB, 0, 0, 0, 1, 0};
  info.bmiColors[0] = {0, 0, 255, 0};
  void* bits = nullptr;
  HBITMAP palette = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(palette, nullptr);
  const auto path = scratch_ / "palette.webp";
  EXPECT_TRUE(FISaveImage(palette, U16(path), FIF_WEBP, 0, false));
  DeleteObject(palette);
  const auto decoded = Decode(path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Magick, "WEBP");
  EXPECT_EQ(decoded->Width, 8);
}

TEST_F(FreeImageEncoding, ConversionFitsToTheTarget) {
  // pillow-flower.jpg is 480 x 360.
  struct Case {
    int format, width, height;
    bool keep, dontResizeSmaller;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {FIF_PNG, 0, 600, true, false, 480, 360},  // a zero in the target only converts
      {FIF_PNG, 800, 0, false, false, 480, 360},   {FIF_PNG, 100, 100, true, false, 100, 75},
      {FIF_PNG, 100, 100, false, false, 100, 100}, {FIF_PNG, 800, 800, true, false, 800, 600},
      {FIF_PNG, 800, 800, true, true, 480, 360},  // not enlarged
      {FIF_GIF, 100, 100, true, false, 100, 75},  // quantized once fitted
      {FIF_JPEG, 240, 240, true, false, 240, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + ": " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto path = scratch_ / "out";
    std::filesystem::remove(path);
    ASSERT_TRUE(FILoadRescaleSave(U16(Corpus("jpeg/pillow-flower.jpg")), U16(path), c.format, 0, c.width, c.height,
                                  FILTER_BILINEAR, c.keep, c.dontResizeSmaller, 0));
    const auto decoded = Decode(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width, c.expectedWidth);
    EXPECT_EQ(decoded->Height, c.expectedHeight);
    EXPECT_EQ(decoded->Palette, c.format == FIF_GIF);
  }
}

TEST_F(FreeImageEncoding, ConversionFailures) {
  const auto text = scratch_ / "notes.txt";
  testing_support::WriteFile(text, "no picture here\n", 16);
  const auto kept = scratch_ / "kept.png";
  testing_support::WriteFile(kept, "precious", 8);
  struct Case {
    const char* what;
    std::filesystem::path source;
    int format;
  };
  const Case cases[] = {
      {"not an image", text, FIF_PNG},
      {"missing source", scratch_ / "missing.jpg", FIF_PNG},
      {"camera RAW, refused by detection", Corpus("raw/canon_550d_linear_colorchart.dng"), FIF_PNG},
      {"no format", Corpus("jpeg/pillow-flower.jpg"), FIF_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(FILoadRescaleSave(U16(c.source), U16(kept), c.format, 0, 0, 0, FILTER_BOX, true, false, 0));
    EXPECT_EQ(testing_support::ReadFile(kept).size(), 8u) << "the destination is not touched";
  }
  // A format FreeImage cannot write: nothing created or truncated.
  EXPECT_FALSE(FILoadRescaleSave(U16(Corpus("jpeg/pillow-flower.jpg")), U16(scratch_ / "x.raw"), FIF_RAW, 0, 0, 0,
                                 FILTER_BOX, true, false, 0));
  EXPECT_FALSE(FILoadRescaleSave(U16(Corpus("jpeg/pillow-flower.jpg")), U16(kept), FIF_RAW, 0, 0, 0, FILTER_BOX, true,
                                 false, 0));
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "x.raw"));
  EXPECT_EQ(testing_support::ReadFile(kept).size(), 8u);
}

TEST_F(FreeImageEncoding, WithoutFreeImage) {
  vcl::TBitmap bitmap;
  MakeBlocks(bitmap, 8, 8);
  UnloadFreeImageLibrary();
  EXPECT_FALSE(LoadFreeImageLibrary(u"libkorvane-no-such-freeimage.so.3"));
  int format = -7, width = -7, height = -7, depth = -7;
  EXPECT_FALSE(FIImageInfo(U16(Corpus("jpeg/pillow-flower.jpg")), format, width, height, depth));
  EXPECT_EQ(format, FIF_UNKNOWN);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(depth, 0);
  EXPECT_FALSE(FISaveImage(bitmap.Handle(), U16(scratch_ / "a.png"), FIF_PNG, 0, false));
  EXPECT_FALSE(FILoadRescaleSave(U16(Corpus("jpeg/pillow-flower.jpg")), U16(scratch_ / "b.png"), FIF_PNG, 0, 0, 0,
                                 FILTER_BOX, true, false, 0));
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));
  ASSERT_TRUE(LoadFreeImageLibrary());
}

namespace {

// A minimal ICC profile: header, one 'desc' tag entry, the tag.
std::vector<std::byte> Profile(const std::vector<unsigned char>& tag, uint32_t offset = 144) {
  std::vector<std::byte> profile(offset + tag.size());
  auto put = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) profile[at + i] = std::byte(value >> (24 - 8 * i));
  };
  put(0, static_cast<uint32_t>(profile.size()));
  put(128, 1);
  put(132, 0x64657363u);  // "desc"
  put(136, offset);
  put(140, static_cast<uint32_t>(tag.size()));
  for (size_t i = 0; i < tag.size() && offset + i < profile.size(); ++i) profile[offset + i] = std::byte(tag[i]);
  return profile;
}

}  // namespace

TEST(FreeImageMetadata, ProfileDescriptionsAreReadWithinTheProfile) {
  const std::vector<unsigned char> desc{'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 4, 'A', 'b', 'c', 0};
  const std::vector<unsigned char> mluc{'m', 'l', 'u', 'c', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 12,
                                        'e', 'n', 'U', 'S', 0, 0, 0, 4, 0, 0, 0, 28, 0, 'H', 0, 'i'};
  EXPECT_EQ(FreeImageLoader::FIICCDescription(Profile(desc)), u"Abc");
  EXPECT_EQ(FreeImageLoader::FIICCDescription(Profile(mluc)), u"Hi");
  // Damaged: every count and offset pointing outside gives nothing.
  auto longCount = desc;
  longCount[11] = 0xFF;
  auto farRecord = mluc;
  farRecord[27] = 200;
  auto manyRecords = mluc;
  manyRecords[8] = 0xFF;
  for (const auto& damaged : {Profile(longCount), Profile(farRecord), Profile(desc, 1u << 30)}) {
    const auto cut = std::span(damaged).first(std::min<size_t>(damaged.size(), 400));
    EXPECT_EQ(FreeImageLoader::FIICCDescription(cut), u"");
  }
  EXPECT_EQ(FreeImageLoader::FIICCDescription(Profile(manyRecords)), u"Hi");
  const auto whole = Profile(desc);
  for (size_t size = 0; size < whole.size(); ++size)
    EXPECT_EQ(FreeImageLoader::FIICCDescription(std::span(whole).first(size)), size >= 160 ? u"Abc" : u"") << size;
}

TEST(FreeImageMetadata, ExifOrientationIsResetInPlace) {
  // "Exif\0\0", a little-endian TIFF header, IFD0 with one orientation entry.
  std::vector<unsigned char> exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                  1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto bytes = std::as_writable_bytes(std::span(exif));
  ASSERT_TRUE(FreeImageLoader::FIResetExifOrientation(bytes));
  EXPECT_EQ(exif[24], 1);
  // Cut anywhere, or with a directory pointing outside, it fails untouched.
  for (size_t size = 0; size < exif.size() - 8; ++size) {
    auto copy = exif;
    copy[24] = 6;
    EXPECT_FALSE(FreeImageLoader::FIResetExifOrientation(std::as_writable_bytes(std::span(copy)).first(size))) << size;
    EXPECT_EQ(copy[24], 6);
  }
  exif[10] = 0xF0;
  EXPECT_FALSE(FreeImageLoader::FIResetExifOrientation(bytes));
}
