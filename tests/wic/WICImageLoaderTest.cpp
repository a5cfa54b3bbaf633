// The imaging-component back end: decoding files and streams into bitmaps,
// the reported source depth and container, header information, and the
// failure paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "WICTestSupport.h"
#include "streams/ReadMemoryStream.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "wic/WICImageLoader.h"

using namespace WICImageLoader;
using testing_support::Corpus;
using testing_support::CorpusOrFixture;
using testing_support::ScratchDir;
using testing_support::U16;
using wic_testing::Bgra;
using wic_testing::PixelAt;

namespace {

constexpr auto kUntouched = static_cast<vcl::TWICImageFormat>(0xEE);

struct Outcome {
  bool ok = false;
  int width = -1;
  int height = -1;
  int bits = -1;
  vcl::TWICImageFormat format = kUntouched;
};

Outcome LoadFile(const std::filesystem::path& path, vcl::TBitmap& bitmap) {
  Outcome o;
  o.ok = WICLoadImage(U16(path), bitmap, o.width, o.height, o.bits, o.format);
  return o;
}

Outcome LoadStream(vcl::TStream& stream, vcl::TBitmap& bitmap) {
  Outcome o;
  o.ok = WICLoadImageFromStream(stream, bitmap, o.width, o.height, o.bits, o.format);
  return o;
}

struct DecodeCase {
  const char* file;
  int width;
  int height;
  int bits;
  vcl::TWICImageFormat format;
  bool hasSignature = true;  // recognised without a file name
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.file; }

const DecodeCase kDecodeCases[] = {
    {"gif/giflib-porsche.gif", 320, 200, 8, vcl::wifGif},  // 32 colours, still an 8-bit palette
    {"gif/giflib-fire.gif", 30, 60, 8, vcl::wifGif},       // first of 33 frames
    {"jpeg/pillow-flower.jpg", 480, 360, 24, vcl::wifJpeg},
    {"jpeg/pillow-hopper_gray.jpg", 128, 128, 8, vcl::wifJpeg},
    {"png/misc/libpng-rgb-alpha-8-sRGB.png", 256, 256, 32, vcl::wifPng},
    {"png/misc/libpng-rgb-16-sRGB.png", 256, 256, 48, vcl::wifPng},
    {"png/pngsuite/basn6a16.png", 32, 32, 64, vcl::wifPng},
    {"other/bmp/bmpsuite-g24.bmp", 127, 64, 24, vcl::wifBmp},
    {"other/bmp/bmpsuite-g04rle.bmp", 127, 64, 4, vcl::wifBmp},
    {"tiff/pillow-multipage.tiff", 10, 10, 1, vcl::wifTiff},  // first of 3 pages
    {"tiff/pillow-hopper_lzw.tif", 128, 128, 24, vcl::wifTiff},
    {"other/ico/pillow-hopper.ico", 16, 16, 32, vcl::wifOther},
    {"other/pcx/kimageformats-rgb.pcx", 32, 32, 24, vcl::wifOther},
    {"other/tga/oiio-UTC24.TGA", 128, 128, 24, vcl::wifOther, false},  // known by its extension only
    // Every other raster format of the codecs, one file each (fixtures/ are
    // tests/fixtures; DICOM, XCF, PIX and HRZ are made in a test below).
    {"fixtures/card.jxl", 16, 12, 24, vcl::wifOther},        // JPEG XL code stream
    {"fixtures/card-boxed.jxl", 16, 12, 24, vcl::wifOther},  // JPEG XL container
    {"fixtures/card.heic", 16, 12, 24, vcl::wifOther},
    {"fixtures/card.avif", 16, 12, 24, vcl::wifOther},
    {"other/webp/libwebptestdata-alpha_filter_1_method_1.webp", 128, 128, 32, vcl::wifOther},
    {"other/cur/pillow-deerstalker.cur", 32, 32, 32, vcl::wifOther},
    {"other/pnm/libtiff-rgb-3c-16b.ppm", 157, 151, 48, vcl::wifOther},
    {"other/sgi/pillow-hopper.sgi", 128, 128, 24, vcl::wifOther},
    {"other/ras/pillow-hopper.ras", 128, 128, 24, vcl::wifOther},
    {"other/xbm/pillow-hopper.xbm", 128, 128, 1, vcl::wifOther},
    {"other/xpm/pillow-hopper.xpm", 128, 128, 8, vcl::wifOther},
    {"other/pcd/pillow-hopper.pcd", 192, 128, 24, vcl::wifOther},
    {"fixtures/card.mng", 16, 12, 4, vcl::wifOther},
    {"fixtures/card.jng", 16, 12, 48, vcl::wifOther},
    {"fixtures/card.dcx", 16, 12, 8, vcl::wifOther},
    {"fixtures/card.sun", 16, 12, 4, vcl::wifOther},
    {"fixtures/card.dpx", 16, 12, 24, vcl::wifOther},
    {"fixtures/card.cin", 16, 12, 48, vcl::wifOther},
    {"fixtures/card.fits", 16, 12, 8, vcl::wifOther},
    {"fixtures/card.viff", 16, 12, 4, vcl::wifOther},
    {"fixtures/card.miff", 16, 12, 4, vcl::wifOther},
    {"fixtures/card.cals", 16, 12, 24, vcl::wifOther},
    {"fixtures/card.pict", 16, 12, 24, vcl::wifOther},
    {"fixtures/card.wbmp", 16, 12, 1, vcl::wifOther, false},
    {"fixtures/card.otb", 16, 12, 1, vcl::wifOther, false},
    {"fixtures/card.mtv", 16, 12, 24, vcl::wifOther, false},
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Corpus, Decoding, ::testing::ValuesIn(kDecodeCases));

// The bitmap is always 32-bit BGRA with straight alpha; the bits per pixel are the
// source's, the same as the header information gives without decoding.
TEST_P(Decoding, FileStreamAndInformationAgree) {
  const DecodeCase& c = GetParam();
  vcl::TBitmap bitmap;
  const Outcome file = LoadFile(CorpusOrFixture(c.file), bitmap);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.width, c.width);
  EXPECT_EQ(file.height, c.height);
  EXPECT_EQ(file.bits, c.bits);
  EXPECT_EQ(file.format, c.format);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
  EXPECT_EQ(bitmap.AlphaFormat(), vcl::afDefined);
  EXPECT_EQ(bitmap.Width(), c.width);
  EXPECT_EQ(bitmap.Height(), c.height);

  int width = -1, height = -1, bits = -1;
  ASSERT_TRUE(WICImageInfo(U16(CorpusOrFixture(c.file)), width, height, bits));
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(bits, c.bits);

  vcl::TMemoryStream stream;
  stream.LoadFromFile(U16(CorpusOrFixture(c.file)));
  vcl::TBitmap fromStream;
  const Outcome streamed = LoadStream(stream, fromStream);
  ASSERT_EQ(streamed.ok, c.hasSignature);
  if (!c.hasSignature) return;
  EXPECT_EQ(streamed.bits, c.bits);
  EXPECT_EQ(streamed.format, c.format);
  ASSERT_EQ(fromStream.Width(), c.width);
  for (int y = 0; y < c.height; y += 7)
    ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), fromStream.ScanLine(y), static_cast<size_t>(c.width) * 4), 0) << y;
}

namespace {

// Pictures in formats the codecs read but no tool at hand writes, made byte
// by byte.
using Bytes = std::vector<std::uint8_t>;

void PutBE(Bytes& out, std::uint32_t value, int size) {
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void PutLE(Bytes& out, std::uint32_t value, int size) {
  for (int shift = 0; shift < 8 * size; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// DICOM: 4 x 3 8-bit MONOCHROME2 in explicit-VR little-endian elements.
Bytes MakeDicom() {
  Bytes out(128, 0);
  out.insert(out.end(), {'D', 'I', 'C', 'M'});
  const auto element = [&](std::uint16_t group, std::uint16_t number, const char* vr, const Bytes& value) {
    PutLE(out, group, 2);
    PutLE(out, number, 2);
    out.insert(out.end(), vr, vr + 2);
    if (std::string_view(vr) == "OW") {
      PutLE(out, 0, 2);
      PutLE(out, static_cast<std::uint32_t>(value.size()), 4);
    } else {
      PutLE(out, static_cast<std::uint32_t>(value.size()), 2);
    }
    out.insert(out.end(), value.begin(), value.end());
  };
  const auto text = [](std::string_view value) { return Bytes(value.begin(), value.end()); };
  const auto number = [](std::uint32_t value, int size) {
    Bytes bytes;
    PutLE(bytes, value, size);
    return bytes;
  };
  const Bytes transferSyntax = text(std::string_view("1.2.840.10008.1.2.1\0", 20));  // explicit VR, little end
  element(0x0002, 0x0000, "UL", number(8 + static_cast<std::uint32_t>(transferSyntax.size()), 4));
  element(0x0002, 0x0010, "UI", transferSyntax);
  element(0x0028, 0x0002, "US", number(1, 2));  // samples per pixel
  element(0x0028, 0x0004, "CS", text("MONOCHROME2 "));
  element(0x0028, 0x0010, "US", number(3, 2));  // rows
  element(0x0028, 0x0011, "US", number(4, 2));  // columns
  element(0x0028, 0x0100, "US", number(8, 2));  // bits allocated, stored, high bit, unsigned
  element(0x0028, 0x0101, "US", number(8, 2));
  element(0x0028, 0x0102, "US", number(7, 2));
  element(0x0028, 0x0103, "US", number(0, 2));
  Bytes pixels;
  for (int i = 0; i < 12; ++i) pixels.push_back(static_cast<std::uint8_t>(20 * i));
  element(0x7FE0, 0x0010, "OW", pixels);
  return out;
}

// GIMP's XCF: a 4 x 3 RGB image of one opaque RGBA layer, stored without
// compression in one tile.
Bytes MakeXcf() {
  const std::string_view magic("gimp xcf file\0", 14);
  Bytes out(magic.begin(), magic.end());
  for (const std::uint32_t v : {4u, 3u, 0u, 17u, 1u}) PutBE(out, v, 4);  // size, RGB; compression: none
  out.push_back(0);
  for (const std::uint32_t v : {0u, 0u}) PutBE(out, v, 4);  // end of properties
  // The layer list, the channel list, then the layer, its hierarchy, level
  // and tile, each pointing at the next.
  const std::uint32_t layer = static_cast<std::uint32_t>(out.size()) + 12;
  for (const std::uint32_t v : {layer, 0u, 0u}) PutBE(out, v, 4);
  for (const std::uint32_t v : {4u, 3u, 1u, 2u}) PutBE(out, v, 4);  // size, RGBA, a name of 2 bytes
  out.insert(out.end(), {'L', 0});
  for (const std::uint32_t v : {6u, 4u, 255u, 8u, 4u, 1u, 0u, 0u}) PutBE(out, v, 4);  // opaque, visible, end
  const std::uint32_t hierarchy = static_cast<std::uint32_t>(out.size()) + 8;
  for (const std::uint32_t v : {hierarchy, 0u}) PutBE(out, v, 4);  // no layer mask
  const std::uint32_t level = hierarchy + 20;
  for (const std::uint32_t v : {4u, 3u, 4u, level, 0u}) PutBE(out, v, 4);
  const std::uint32_t tile = level + 16;
  for (const std::uint32_t v : {4u, 3u, tile, 0u}) PutBE(out, v, 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      out.insert(out.end(), {static_cast<std::uint8_t>(60 * x), static_cast<std::uint8_t>(100 * y), 200, 255});
  return out;
}

// Alias PIX: 4 x 2, 24 bits, one run of four pixels per row.
Bytes MakePix() {
  Bytes out;
  for (const std::uint32_t v : {4u, 2u, 0u, 0u, 24u}) PutBE(out, v, 2);
  out.insert(out.end(), {4, 30, 20, 200, 4, 200, 100, 10});  // count, blue, green, red
  return out;
}

// HRZ: 256 x 240 pixels of three 6-bit samples, nothing else.
Bytes MakeHrz() {
  Bytes out;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 256; ++x) out.insert(out.end(), {static_cast<std::uint8_t>(x / 4), 0, 63});
  return out;
}

}  // namespace

TEST(WICDecoding, HandMadeFormatsDecode) {
  ScratchDir dir;
  const struct {
    const char* name;
    Bytes bytes;
    int width, height;
    bool hasSignature;
  } cases[] = {{"picture.dcm", MakeDicom(), 4, 3, true},
               {"picture.xcf", MakeXcf(), 4, 3, true},
               {"picture.pix", MakePix(), 4, 2, false},
               {"picture.hrz", MakeHrz(), 256, 240, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(dir / c.name, c.bytes.data(), c.bytes.size());
    vcl::TBitmap bitmap;
    const Outcome file = LoadFile(dir / c.name, bitmap);
#ifdef _WIN32
    // Windows' imaging component has no codec for these: a clean failure.
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.width, 0);
    EXPECT_TRUE(bitmap.Empty());
    continue;
#endif
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.width, c.width);
    EXPECT_EQ(file.height, c.height);
    EXPECT_EQ(file.format, vcl::wifOther);
    ReadMemoryStream::TReadMemoryStream stream(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
    vcl::TBitmap fromStream;
    EXPECT_EQ(LoadStream(stream, fromStream).ok, c.hasSignature);
  }
}

// Inside the process colours stay straight, so that no faint colour is lost
// (the exports premultiply them for their callers).
TEST(WICDecoding, ColoursArriveStraight) {
  // White at alpha 128, white at alpha 0, (200, 100, 50) at alpha 128, an
  // opaque colour.
  const auto png = wic_testing::MakePng({.width = 4,
                                         .height = 1,
                                         .bitDepth = 8,
                                         .colorType = 6,
                                         .rows = {255, 255, 255, 128, 255, 255, 255, 0, 200, 100, 50, 128, 10, 20,
                                                  30, 255},
                                         .palette = {},
                                         .transparency = {}});
  ReadMemoryStream::TReadMemoryStream stream(png.data(), static_cast<std::int64_t>(png.size()));
  vcl::TBitmap bitmap;
  const Outcome o = LoadStream(stream, bitmap);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.bits, 32);
  EXPECT_EQ(o.format, vcl::wifPng);
  EXPECT_EQ(bitmap.AlphaFormat(), vcl::afDefined);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), (Bgra{255, 255, 255, 128}));
  EXPECT_EQ(PixelAt(bitmap, 1, 0).a, 0);
  EXPECT_EQ(PixelAt(bitmap, 2, 0), (Bgra{50, 100, 200, 128}));
  EXPECT_EQ(PixelAt(bitmap, 3, 0), (Bgra{30, 20, 10, 255}));
}

TEST(WICDecoding, PaletteTransparencyArrivesStraight) {
  // A 2-bit palette image whose entry 1 is fully transparent.
  const auto png = wic_testing::MakePng({.width = 4,
                                         .height = 1,
                                         .bitDepth = 2,
                                         .colorType = 3,
                                         .rows = {0b00011011},
                                         .palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255},
                                         .transparency = {255, 0, 255, 64}});
  ReadMemoryStream::TReadMemoryStream stream(png.data(), static_cast<std::int64_t>(png.size()));
  vcl::TBitmap bitmap;
  const Outcome o = LoadStream(stream, bitmap);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.bits, 2);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(PixelAt(bitmap, 1, 0), (Bgra{0, 255, 0, 0}));
  EXPECT_EQ(PixelAt(bitmap, 2, 0), (Bgra{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(bitmap, 3, 0), (Bgra{255, 255, 255, 64}));
}

TEST(WICDecoding, StreamIsReadFromItsPositionOrFromItsBeginningWhenAtItsEnd) {
  const auto png = testing_support::ReadFile(Corpus("png/pngsuite/basn3p08.png"));
  std::vector<unsigned char> padded(64 + png.size(), 0);
  std::copy(png.begin(), png.end(), padded.begin() + 64);

  // At its end (as after another reader): the whole stream from its
  // beginning.
  {
    ReadMemoryStream::TReadMemoryStream stream(png.data(), static_cast<std::int64_t>(png.size()));
    stream.Seek(0, vcl::soEnd);
    vcl::TBitmap bitmap;
    EXPECT_TRUE(LoadStream(stream, bitmap).ok);
  }
  // In the middle: from there on.
  {
    ReadMemoryStream::TReadMemoryStream stream(padded.data(), static_cast<std::int64_t>(padded.size()));
    stream.SetPosition(64);
    vcl::TBitmap bitmap;
    const Outcome o = LoadStream(stream, bitmap);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.width, 32);
    // From the beginning the padding comes first, which no codec takes.
    stream.SetPosition(0);
    EXPECT_FALSE(LoadStream(stream, bitmap).ok);
  }
  // Empty.
  {
    ReadMemoryStream::TReadMemoryStream stream(nullptr, 0);
    vcl::TBitmap bitmap;
    const Outcome o = LoadStream(stream, bitmap);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.format, kUntouched);
    EXPECT_TRUE(bitmap.Empty());
  }
}

// Files the component cannot decode: false with zero outputs, the format
// code as the caller left it, and the bitmap untouched.
TEST(WICDecoding, UndecodableFilesGiveFalseAndZeros) {
  const char* files[] = {
#ifndef _WIN32
      // No codec for this container here; Windows' imaging component has
      // one (see JpegXrDecodesOnWindows).
      "other/jxr/kimageformats-testcard_rgb8.jxr",
      "other/jxr/filetype-fixture.jxr",
#endif
      "other/ico/giflib-sample.ico",  // text
      "tiff/libtiff-images-README.txt",
      "png/no-such-file.png",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    vcl::TBitmap bitmap;
    bitmap.SetPixelFormat(vcl::pf32bit);
    bitmap.SetSize(3, 2);
    const Outcome o = LoadFile(Corpus(file), bitmap);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.width, 0);
    EXPECT_EQ(o.height, 0);
    EXPECT_EQ(o.bits, 0);
    EXPECT_EQ(o.format, kUntouched);
    EXPECT_EQ(bitmap.Width(), 3);

    int width = -1, height = -1, bits = -1;
    EXPECT_FALSE(WICImageInfo(U16(Corpus(file)), width, height, bits));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(bits, -1);
  }
}

#ifdef _WIN32
TEST(WICDecoding, JpegXrDecodesOnWindows) {
  const struct {
    const char* file;
    int width, height;
  } cases[] = {{"other/jxr/kimageformats-testcard_rgb8.jxr", 256, 256}, {"other/jxr/filetype-fixture.jxr", 200, 133}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    vcl::TBitmap bitmap;
    const Outcome o = LoadFile(Corpus(c.file), bitmap);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.height, c.height);
    EXPECT_EQ(o.format, vcl::wifWMPhoto);
  }
}
#endif

// A sound header over corrupt pixel data: the information, which reads the
// header only, answers; decoding fails. (Wine's PNG decoder reads the whole
// picture when it opens the file: there the information fails too, leaving
// its outputs alone.)
TEST(WICDecoding, CorruptPixelsFailOnlyTheDecoding) {
  const auto file = Corpus("malformed/fuzz/mei-crash-9ef3d6b04781a007fc7e5754bddfff30343f60fb.png");
  int width = -1, height = -1, bits = -1;
#ifdef _WIN32
  if (!WICImageInfo(U16(file), width, height, bits)) {
    EXPECT_EQ(width, -1);
    EXPECT_EQ(bits, -1);
  } else {
    EXPECT_EQ(width, 862);
    EXPECT_EQ(height, 413);
  }
#else
  EXPECT_TRUE(WICImageInfo(U16(file), width, height, bits));
  EXPECT_EQ(width, 862);
  EXPECT_EQ(height, 413);
  EXPECT_EQ(bits, 24);
#endif
  vcl::TBitmap bitmap;
  const Outcome o = LoadFile(file, bitmap);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.width, 0);
  EXPECT_EQ(o.format, kUntouched);
  EXPECT_TRUE(bitmap.Empty());
}

// A header promising a size no picture can have is a failure, in the
// information too; one whose picture no bitmap can hold fails before a
// pixel is decoded.
TEST(WICDecoding, SizesBeyondWhatABitmapHoldsFail) {
  ScratchDir dir;
  const auto write = [&](const char* name, const std::string& header) {
    const auto path = dir / name;
    const std::string content = header + "pixels";
    testing_support::WriteFile(path, content.data(), content.size());
    return path;
  };
  const auto impossible = write("impossible.pgm", "P5\n200000 200000\n255\n");
  int width = -1, height = -1, bits = -1;
  EXPECT_FALSE(WICImageInfo(U16(impossible), width, height, bits));
  EXPECT_EQ(width, -1);

  const auto tooLarge = write("too-large.pgm", "P5\n40000 40000\n255\n");
#ifdef _WIN32
  // Windows' imaging component reads no PNM: the information fails too.
  EXPECT_FALSE(WICImageInfo(U16(tooLarge), width, height, bits));
#else
  EXPECT_TRUE(WICImageInfo(U16(tooLarge), width, height, bits));
  EXPECT_EQ(width, 40000);
#endif
  vcl::TBitmap bitmap;
  const Outcome o = LoadFile(tooLarge, bitmap);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.width, 0);
  EXPECT_TRUE(bitmap.Empty());
}

// Without the module's factory, decoding still works (the image class has
// its own) but reports no depth, and the information query fails.
TEST(WICDecoding, WithoutTheModuleFactoryDecodingWorksWithoutDepth) {
  FinalizeWICImageLoader();
  vcl::TBitmap bitmap;
  const Outcome o = LoadFile(Corpus("gif/giflib-porsche.gif"), bitmap);
  int width = -1, height = -1, bits = -1;
  const bool info = WICImageInfo(U16(Corpus("gif/giflib-porsche.gif")), width, height, bits);
  InitializeWICImageLoader();

  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.width, 320);
  EXPECT_EQ(o.bits, 0);
  EXPECT_EQ(o.format, vcl::wifGif);
  EXPECT_FALSE(info);
  EXPECT_EQ(width, -1);
  EXPECT_EQ(bits, -1);

  EXPECT_TRUE(WICImageInfo(U16(Corpus("gif/giflib-porsche.gif")), width, height, bits));
  EXPECT_EQ(bits, 8);
}

TEST(WICDecoding, NonAsciiFileNames) {
  ScratchDir dir;
  const auto path = dir / "b\xC3\xA4r \xE2\x82\xAC.png";
  const auto png = testing_support::ReadFile(Corpus("png/pngsuite/basn2c08.png"));
  testing_support::WriteFile(path, png.data(), png.size());
  vcl::TBitmap bitmap;
  EXPECT_TRUE(LoadFile(path, bitmap).ok);
  int width = 0, height = 0, bits = 0;
  EXPECT_TRUE(WICImageInfo(U16(path), width, height, bits));
  EXPECT_EQ(bits, 24);
}

// The module's factory serves every thread; decoding on several at once gives
// each the same result as alone.
TEST(WICDecoding, ThreadsShareTheFactory) {
  const char* files[] = {"gif/giflib-porsche.gif", "jpeg/pillow-flower.jpg", "png/pngsuite/basn6a16.png",
                         "tiff/pillow-hopper_lzw.tif"};
  std::vector<Outcome> outcomes(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outcomes.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        vcl::TBitmap bitmap;
        outcomes[i] = LoadFile(Corpus(files[i % 4]), bitmap);
        int width = 0, height = 0, bits = 0;
        if (!WICImageInfo(U16(Corpus(files[i % 4])), width, height, bits) || bits != outcomes[i].bits)
          outcomes[i].ok = false;
      }
    });
  for (auto& thread : threads) thread.join();
  const int bits[] = {8, 24, 64, 24};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_TRUE(outcomes[i].ok) << files[i % 4];
    EXPECT_EQ(outcomes[i].bits, bits[i % 4]) << files[i % 4];
  }
}
