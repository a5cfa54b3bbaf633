// The imaging component through its factory: decoders report the container
// and the source's native pixel layout without decoding, frames decode on
// demand, conversions produce 32-bit (premultiplied) BGRA, and encoders
// write files the decoders read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "TestSupport.h"
#include "WICTestSupport.h"
#include "win32/com.h"
#include "win32/wincodec.h"

using testing_support::Corpus;
using testing_support::CorpusOrFixture;
using testing_support::StderrCapture;
using testing_support::U16;
using wic_testing::NewFactory;

namespace {

// Stands for "a container without an identifier of its own" in the table.
constexpr GUID kOther = {0xFFFFFFFF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// One row of the table: a sample and what its first frame must report. The format is checked
// twice, against the frame before decoding and against the bitmap made from it.
struct NativeCase {
  const char* file;
  UINT width;
  UINT height;
  GUID container;
  GUID format;
};

// GoogleTest prints a parameter through this operator, so a failing row is named by its file
// instead of a dump of its bytes. It has to stay in the namespace of NativeCase to be found.
std::ostream& operator<<(std::ostream& out, const NativeCase& c) { return out << c.file; }

class NativeLayout : public ::testing::TestWithParam<NativeCase> {};

// Whatever the component reports for containers without an identifier of
// their own (the image class maps it to wifOther).
GUID OtherContainer() {
  // The identifier is asked of the component with a PCX file rather than written down here, so the
  // rows marked kOther only require that such containers share one answer. The creation is checked
  // with EXPECT because GoogleTest's ASSERT macros work only in functions returning void.
  const auto factory = NewFactory();
  ComPtr<IWICBitmapDecoder> decoder;
  EXPECT_EQ(factory->CreateDecoderFromFilename(U16(Corpus("other/pcx/kimageformats-rgb.pcx")).c_str(), nullptr,
                                               GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                               decoder.ReleaseAndGetAddressOf()),
            S_OK);
  GUID container = GUID_NULL;
  decoder->GetContainerFormat(&container);
  return container;
}

// The rows cover the less obvious choices too. One-bit grey is BlackWhite, while one bit with a
// palette is 1bppIndexed. Grey with alpha has no layout of its own here and is reported as BGRA,
// or as 64bppRGBA at 16 bits. The two-channel TIFF is the row whose alpha is already
// premultiplied.
const NativeCase kNativeCases[] = {
    {"gif/giflib-porsche.gif", 320, 200, GUID_ContainerFormatGif, GUID_WICPixelFormat8bppIndexed},
    {"gif/giflib-x-trans.gif", 100, 100, GUID_ContainerFormatGif, GUID_WICPixelFormat8bppIndexed},
    {"gif/oiio-gif_animation.gif", 10, 10, GUID_ContainerFormatGif, GUID_WICPixelFormat8bppIndexed},
    {"jpeg/pillow-flower.jpg", 480, 360, GUID_ContainerFormatJpeg, GUID_WICPixelFormat24bppBGR},
    {"jpeg/pillow-hopper_gray.jpg", 128, 128, GUID_ContainerFormatJpeg, GUID_WICPixelFormat8bppGray},
    {"jpeg/pillow-pil_sample_cmyk.jpg", 100, 100, GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppCMYK},
    {"png/misc/libpng-rgb-alpha-8-sRGB.png", 256, 256, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA},
    {"png/misc/libpng-rgb-16-sRGB.png", 256, 256, GUID_ContainerFormatPng, GUID_WICPixelFormat48bppRGB},
    {"png/misc/libpng-gray-16-sRGB.png", 256, 256, GUID_ContainerFormatPng, GUID_WICPixelFormat16bppGray},
    {"png/misc/libpng-gray-alpha-16-sRGB.png", 256, 256, GUID_ContainerFormatPng, GUID_WICPixelFormat64bppRGBA},
    {"png/misc/libpng-palette-1.png", 2, 1, GUID_ContainerFormatPng, GUID_WICPixelFormat1bppIndexed},
    {"png/misc/libpng-palette-8-sRGB-tRNS.png", 256, 1, GUID_ContainerFormatPng, GUID_WICPixelFormat8bppIndexed},
    {"png/pngsuite/basn0g01.png", 32, 32, GUID_ContainerFormatPng, GUID_WICPixelFormatBlackWhite},
    {"png/pngsuite/basn0g02.png", 32, 32, GUID_ContainerFormatPng, GUID_WICPixelFormat2bppGray},
    {"png/pngsuite/basn0g04.png", 32, 32, GUID_ContainerFormatPng, GUID_WICPixelFormat4bppGray},
    {"png/pngsuite/basn3p02.png", 32, 32, GUID_ContainerFormatPng, GUID_WICPixelFormat2bppIndexed},
    {"png/pngsuite/basn3p04.png", 32, 32, GUID_ContainerFormatPng, GUID_WICPixelFormat4bppIndexed},
    {"png/pngsuite/basn4a08.png", 32, 32, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA},
    {"png/pngsuite/basn6a16.png", 32, 32, GUID_ContainerFormatPng, GUID_WICPixelFormat64bppRGBA},
    {"other/bmp/bmpsuite-g01bw.bmp", 127, 64, GUID_ContainerFormatBmp, GUID_WICPixelFormat1bppIndexed},
    {"other/bmp/bmpsuite-g04rle.bmp", 127, 64, GUID_ContainerFormatBmp, GUID_WICPixelFormat4bppIndexed},
    {"other/bmp/bmpsuite-g24.bmp", 127, 64, GUID_ContainerFormatBmp, GUID_WICPixelFormat24bppBGR},
    {"other/bmp/bmpsuite-g32bf.bmp", 127, 64, GUID_ContainerFormatBmp, GUID_WICPixelFormat32bppBGR},
    {"tiff/libtiff-miniswhite-1c-1b.tiff", 157, 151, GUID_ContainerFormatTiff, GUID_WICPixelFormatBlackWhite},
    {"tiff/libtiff-minisblack-1c-16b.tiff", 157, 151, GUID_ContainerFormatTiff, GUID_WICPixelFormat16bppGray},
    {"tiff/libtiff-palette-1c-4b.tiff", 157, 151, GUID_ContainerFormatTiff, GUID_WICPixelFormat4bppIndexed},
    {"tiff/libtiff-palette-1c-8b.tiff", 157, 151, GUID_ContainerFormatTiff, GUID_WICPixelFormat8bppIndexed},
    {"tiff/libtiff-minisblack-2c-8b-alpha.tiff", 64, 64, GUID_ContainerFormatTiff, GUID_WICPixelFormat32bppPBGRA},
    {"tiff/pillow-hopper_lzw.tif", 128, 128, GUID_ContainerFormatTiff, GUID_WICPixelFormat24bppBGR},
    {"tiff/pillow-tiff_16bit_RGB.tiff", 100, 40, GUID_ContainerFormatTiff, GUID_WICPixelFormat48bppRGB},
    {"tiff/pillow-tiff_strip_cmyk_jpeg.tif", 100, 100, GUID_ContainerFormatTiff, GUID_WICPixelFormat32bppCMYK},
    {"tiff/pillow-multipage.tiff", 10, 10, GUID_ContainerFormatTiff, GUID_WICPixelFormat1bppIndexed},
    {"other/ico/pillow-hopper.ico", 16, 16, GUID_ContainerFormatIco, GUID_WICPixelFormat32bppBGRA},
    {"other/pnm/libtiff-minisblack-1c-8b.pgm", 157, 151, kOther, GUID_WICPixelFormat8bppGray},
    {"other/pnm/libtiff-miniswhite-1c-1b.pbm", 157, 151, kOther, GUID_WICPixelFormatBlackWhite},
    {"other/pnm/libtiff-rgb-3c-16b.ppm", 157, 151, kOther, GUID_WICPixelFormat48bppRGB},
    {"other/pnm/libwebptestdata-grid.pam", 16, 16, kOther, GUID_WICPixelFormat32bppBGRA},
    {"other/pcx/kimageformats-indexed8.pcx", 32, 32, kOther, GUID_WICPixelFormat8bppIndexed},
    // Containers of their own, as the imaging component of Windows names them
    // (an AVIF file is a HEIF container).
    {"fixtures/card.heic", 16, 12, GUID_ContainerFormatHeif, GUID_WICPixelFormat24bppBGR},
    {"fixtures/card.avif", 16, 12, GUID_ContainerFormatHeif, GUID_WICPixelFormat24bppBGR},
    {"fixtures/card.jxl", 16, 12, GUID_ContainerFormatJpegXL, GUID_WICPixelFormat24bppBGR},
    {"fixtures/card-boxed.jxl", 16, 12, GUID_ContainerFormatJpegXL, GUID_WICPixelFormat24bppBGR},
    {"other/webp/libwebptestdata-alpha_filter_1_method_1.webp", 128, 128, GUID_ContainerFormatWebp,
     GUID_WICPixelFormat32bppBGRA},
};

}  // namespace

// Each row becomes a test of its own, so one sample that fails does not keep the others from
// running.
INSTANTIATE_TEST_SUITE_P(Corpus, NativeLayout, ::testing::ValuesIn(kNativeCases));

// The header gives size and layout; the pixels decode in that layout and
// convert to premultiplied BGRA.
TEST_P(NativeLayout, FrameReportsTheSourceLayoutAndDecodesInIt) {
  const NativeCase& c = GetParam();
  const auto factory = NewFactory();
  ComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(factory->CreateDecoderFromFilename(U16(CorpusOrFixture(c.file)).c_str(), nullptr, GENERIC_READ,
                                               WICDecodeMetadataCacheOnDemand, decoder.ReleaseAndGetAddressOf()),
            S_OK);
  GUID container;
  ASSERT_EQ(decoder->GetContainerFormat(&container), S_OK);
  // A kOther row is compared with what the component reports for the PCX sample; the marker itself
  // is never expected from a decoder.
  EXPECT_TRUE(IsEqualGUID(container, IsEqualGUID(c.container, kOther) ? OtherContainer() : c.container));
  ComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, frame.ReleaseAndGetAddressOf()), S_OK);
  UINT width = 0, height = 0;
  ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  WICPixelFormatGUID format;
  ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
  // The text form of the GUID is needed only for the failure message, where it shows which format
  // came instead; 39 characters hold it with its null.
  WCHAR name[39];
  StringFromGUID2(format, name, 39);
  EXPECT_TRUE(IsEqualGUID(format, c.format)) << vcl::UTF8Encode(name);

  ComPtr<IWICBitmap> bitmap;
  // Loading into a bitmap is where the pixels are needed. The bitmap must keep the format the
  // frame announced from the header, or a caller that sized its buffers by the announcement would
  // be wrong.
  ASSERT_EQ(factory->CreateBitmapFromSource(frame.Get(), WICBitmapCacheOnLoad, bitmap.ReleaseAndGetAddressOf()), S_OK);
  WICPixelFormatGUID decodedFormat;
  ASSERT_EQ(bitmap->GetPixelFormat(&decodedFormat), S_OK);
  EXPECT_TRUE(IsEqualGUID(decodedFormat, c.format));

  ComPtr<IWICBitmapSource> converted;
  // The conversion starts from the native layout of the row, so the table also exercises one
  // conversion to premultiplied BGRA for each layout in it.
  ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, bitmap.Get(), converted.ReleaseAndGetAddressOf()),
            S_OK);
  // The width is widened before the multiplication, so the product is computed in size_t and not
  // in 32 bits. Rows are packed, four bytes a pixel.
  std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
  ASSERT_EQ(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
  // In BGRA order the alpha is the fourth byte, and a premultiplied colour can never exceed it.
  // The fatal check ends the test at the first bad pixel instead of reporting thousands.
  for (size_t i = 0; i < pixels.size(); i += 4)
    ASSERT_TRUE(pixels[i] <= pixels[i + 3] && pixels[i + 1] <= pixels[i + 3] && pixels[i + 2] <= pixels[i + 3])
        << "pixel " << i / 4 << " is not premultiplied";
}

TEST(ImagingComponent, BitsPerPixelComeFromThePixelFormatInformation) {
  const auto factory = NewFactory();
  const std::pair<GUID, UINT> formats[] = {
      {GUID_WICPixelFormatBlackWhite, 1},  {GUID_WICPixelFormat2bppIndexed, 2}, {GUID_WICPixelFormat4bppGray, 4},
      {GUID_WICPixelFormat8bppIndexed, 8}, {GUID_WICPixelFormat16bppGray, 16},  {GUID_WICPixelFormat24bppBGR, 24},
      {GUID_WICPixelFormat32bppBGRA, 32},  {GUID_WICPixelFormat32bppPBGRA, 32}, {GUID_WICPixelFormat48bppRGB, 48},
      {GUID_WICPixelFormat64bppRGBA, 64},  {GUID_WICPixelFormat32bppCMYK, 32},
  };
  // The information is reached in two steps, as a client has to do it: the factory gives the
  // general component interface, and only the pixel format interface queried from it knows the bit
  // count.
  for (const auto& [guid, bits] : formats) {
    ComPtr<IWICComponentInfo> info;
    ASSERT_EQ(factory->CreateComponentInfo(guid, info.ReleaseAndGetAddressOf()), S_OK);
    WICComponentType type;
    ASSERT_EQ(info->GetComponentType(&type), S_OK);
    EXPECT_EQ(type, WICPixelFormat);
    ComPtr<IWICPixelFormatInfo> formatInfo;
    ASSERT_EQ(info->QueryInterface(IID_IWICPixelFormatInfo, formatInfo.ReleaseAndGetVoidAddress()), S_OK);
    UINT reported = 0;
    ASSERT_EQ(formatInfo->GetBitsPerPixel(&reported), S_OK);
    EXPECT_EQ(reported, bits);
  }
  ComPtr<IWICComponentInfo> info;
  // The identifier of a container is valid but names no pixel format, and the factory finds no
  // component for it. The holder must stay empty.
  EXPECT_EQ(factory->CreateComponentInfo(GUID_ContainerFormatPng, info.ReleaseAndGetAddressOf()),
            WINCODEC_ERR_COMPONENTNOTFOUND);
  EXPECT_FALSE(info);
}

TEST(ImagingComponent, FramesPastTheFirstAndTheirCount) {
  const auto factory = NewFactory();
  // The second width matters only for files with more than one frame, so the single-frame PNG
  // carries a 0 that is never compared.
  const struct {
    const char* file;
    UINT frames;
    UINT secondWidth;
  } cases[] = {{"gif/oiio-gif_animation.gif", 3, 10}, {"tiff/pillow-multipage.tiff", 3, 10}, {"png/misc/vips-sample.png", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromFilename(U16(Corpus(c.file)).c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.ReleaseAndGetAddressOf()),
              S_OK);
    UINT count = 0;
    ASSERT_EQ(decoder->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, c.frames);
    ComPtr<IWICBitmapFrameDecode> frame;
    // Indexes start at 0, so the count itself is the first one past the end: for three frames,
    // GetFrame(3) fails while GetFrame(1) below succeeds.
    EXPECT_EQ(decoder->GetFrame(count, frame.ReleaseAndGetAddressOf()), WINCODEC_ERR_FRAMEMISSING);
    if (count < 2) continue;
    ASSERT_EQ(decoder->GetFrame(1, frame.ReleaseAndGetAddressOf()), S_OK);
    UINT width = 0, height = 0;
    frame->GetSize(&width, &height);
    EXPECT_EQ(width, c.secondWidth);
  }
}

TEST(ImagingComponent, UndecodableDataFailsAtDecoderCreation) {
  const auto factory = NewFactory();
  // These samples must already fail when the decoder is created, so that a client can try
  // something else without asking for a frame first.
  const char* files[] = {
      "other/jxr/kimageformats-testcard_rgb8.jxr",  // no codec for it
      "other/ico/giflib-sample.ico",                // text named as an icon
      "malformed/fuzz/mei-crash-d8dbe78fdc7139bb09b506b9d2218196e7a4d2be.bmp",
      "tiff/libtiff-images-README.txt",
  };
  for (const char* file : files) {
    ComPtr<IWICBitmapDecoder> decoder;
    const HRESULT hr = factory->CreateDecoderFromFilename(U16(Corpus(file)).c_str(), nullptr, GENERIC_READ,
                                                          WICDecodeMetadataCacheOnDemand,
                                                          decoder.ReleaseAndGetAddressOf());
    // Both halves are needed: a failure code, and no decoder left in the holder that a client
    // might go on to use.
    EXPECT_TRUE(FAILED(hr)) << file;
    EXPECT_FALSE(decoder) << file;
  }
  ComPtr<IWICBitmapDecoder> decoder;
  // A missing file keeps its own Win32 error, which distinguishes it from a file that exists but
  // cannot be decoded.
  EXPECT_EQ(factory->CreateDecoderFromFilename(U16(Corpus("png/no-such-file.png")).c_str(), nullptr, GENERIC_READ,
                                               WICDecodeMetadataCacheOnDemand, decoder.ReleaseAndGetAddressOf()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

namespace {

// Wraps the bytes in a memory stream and returns only the outcome; stream and decoder are released
// on the way out, so nothing of one document is left for the next.
HRESULT DecoderFor(IWICImagingFactory& factory, const std::string& bytes) {
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  ComPtr<IWICBitmapDecoder> decoder;
  return factory.CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         decoder.ReleaseAndGetAddressOf());
}

}  // namespace

// Only raster formats are decoded: documents, drawings and scripts, which
// would run helper programs or read other files, find no decoder. Nothing
// reaches stderr, not even a codec's warning about damaged data.
TEST(ImagingComponent, DecodesRasterFormatsOnlyAndSilently) {
  const auto factory = NewFactory();
  // The capture is in place before the first decoding and is read after the last, so it covers the
  // refused documents as well as the damaged picture.
  StderrCapture capture;
  const std::string documents[] = {
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>",
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 9 9\nshowpage\n",
      "%PDF-1.4\n%%EOF\n",
      "push graphic-context\nviewbox 0 0 9 9\nimage over 0,0 9,9 \"/etc/hostname\"\npop graphic-context\n",
  };
  // The exact code matters: no decoder may claim these texts. Another error would mean that one
  // had recognized the document and begun to work on it.
  for (const auto& document : documents) EXPECT_EQ(DecoderFor(*factory, document), WINCODEC_ERR_COMPONENTNOTFOUND);

  // A JPEG cut short: its decoder warns, and the picture still decodes.
  const auto jpeg = testing_support::ReadFile(Corpus("jpeg/pillow-flower.jpg"));
  // Half of the file keeps the headers, and with them the full size, but only part of the
  // compressed picture data.
  const std::string truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(truncated.data()), static_cast<UINT>(truncated.size())));
  ComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                             decoder.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, frame.ReleaseAndGetAddressOf()), S_OK);
  // The sample is 480 x 360 with three bytes a pixel, so a row takes 1440 bytes and the picture
  // 518400. The size stays that of the whole picture although the data is cut.
  std::vector<BYTE> pixels(480 * 360 * 3);
  EXPECT_EQ(frame->CopyPixels(nullptr, 480 * 3, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);

  // Read only after the pixels were copied, because decoding happens on demand and a warning may
  // come as late as that.
  EXPECT_EQ(capture.Text(), "");
}

// The JPEG reader of the codecs reports every comment after the first on
// stderr; comments are taken out before it sees them, and the picture is the
// same.
TEST(ImagingComponent, JpegCommentsAreNeitherReportedNorNeeded) {
  const auto factory = NewFactory();
  const auto jpeg = testing_support::ReadFile(Corpus("jpeg/pillow-flower.jpg"));
  // Decodes a JPEG from memory to its 24-bit pixels. Without a decoder or frame it returns an
  // empty vector instead of calling through a null pointer, and a comparison with real pixels then
  // fails.
  const auto pixelsOf = [&](const std::string& bytes) {
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    ComPtr<IWICBitmapDecoder> decoder;
    std::vector<BYTE> pixels(480 * 360 * 3);
    EXPECT_EQ(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                               decoder.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IWICBitmapFrameDecode> frame;
    if (!decoder || FAILED(decoder->GetFrame(0, frame.ReleaseAndGetAddressOf()))) return std::vector<BYTE>();
    EXPECT_EQ(frame->CopyPixels(nullptr, 480 * 3, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
    return pixels;
  };
  const std::string plain(jpeg.begin(), jpeg.end());
  // A comment segment is the marker FF FE and a big-endian length that counts its own two bytes: 2
  // + 5 letters = 7. The explicit 4 is necessary because the length contains a zero byte, at which
  // a plain string constructor would stop.
  const std::string comment = std::string("\xFF\xFE\x00\x07", 4) + "hello";
  // Comments right after the start of the image, and between two segments
  // behind a fill byte.
  std::string commented = plain.substr(0, 2) + comment + comment + "\xFF" + comment;
  // The two bytes of the start marker are already in place, so the rest follows from offset 2.
  // Three comments of nine bytes and the fill byte make the result 28 bytes longer than the plain
  // file.
  commented += plain.substr(2);

  // The reference picture is decoded before the capture begins, so the empty text checked at the
  // end speaks only for the file with comments.
  const auto expected = pixelsOf(plain);
  StderrCapture capture;
  EXPECT_EQ(pixelsOf(commented), expected);
  EXPECT_EQ(capture.Text(), "");
}

namespace {

// Points the codecs' temporary files at a folder of the test's own while it
// lives.
class CodecTemporaryFolder {
 public:
  // The folder is created here, since the test that uses it later asks whether it is empty, and
  // that question fails for a folder that does not exist.
  explicit CodecTemporaryFolder(const std::filesystem::path& folder) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // be valid after the setenv below.
    if (const char* old = std::getenv("MAGICK_TMPDIR")) old_ = old;
    std::filesystem::create_directories(folder);
    ::setenv("MAGICK_TMPDIR", folder.c_str(), 1);
  }
  // Restores the environment for the tests that follow in the same process. A variable that was
  // not set is removed again, not left behind as an empty one.
  ~CodecTemporaryFolder() {
    if (old_)
      ::setenv("MAGICK_TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("MAGICK_TMPDIR");
  }
  // A copy would restore the variable a second time, and possibly while the first object is still
  // meant to be in force.
  CodecTemporaryFolder(const CodecTemporaryFolder&) = delete;
  CodecTemporaryFolder& operator=(const CodecTemporaryFolder&) = delete;

 private:
  // Empty means that the variable was not set, which is different from set to an empty text.
  std::optional<std::string> old_;
};

}  // namespace

// A small PNG that claims 100000 x 100000 one-bit pixels (its data stops
// after two rows) is more than any bitmap holds: it is refused from its
// header, and leaves no pixel-cache file behind (the codecs would otherwise
// build a 100 GB one in the temporary folder and fill it row by row).
TEST(ImagingComponent, PictureTooLargeForABitmapIsRefusedFromItsHeader) {
  using wic_testing::PutBE32;
  using wic_testing::PutChunk;
  // At one bit a pixel a row takes 100000 / 8 = 12500 bytes and a filter byte, 12501 in all. Two
  // rows are 25002 bytes, which still fits the 16-bit length of a stored block.
  constexpr std::uint32_t side = 100000;
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBE32(header, side);
  PutBE32(header, side);
  // After the two sizes come bit depth 1, colour type 0 (grey), and zeros for compression, filter
  // and no interlacing, which completes the 13 bytes of the header chunk.
  header.insert(header.end(), {1, 0, 0, 0, 0});  // one-bit grey
  PutChunk(png, "IHDR", header);
  // Two white rows in one stored deflate block, and no more.
  constexpr std::uint16_t rowBytes = 1 + side / 8;
  // 78 01 is the zlib header. The 0 after it opens a stored block that is not marked as the last,
  // so the data ends where a reader would expect more.
  std::vector<std::uint8_t> zlib = {0x78, 0x01, 0};
  const std::uint16_t length = 2 * rowBytes;
  // A stored block gives its length low byte first and then the complement of it: 25002 is 0x61AA,
  // written as AA 61 55 9E. A reader checks the two against each other, so both must follow a
  // change of the row count.
  zlib.insert(zlib.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)});
  // Filter type 0 leaves the row as it is, and 12500 bytes of FF are 100000 white pixels.
  for (int row = 0; row < 2; ++row) {
    zlib.push_back(0);
    zlib.insert(zlib.end(), rowBytes - 1, 0xFF);
  }
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});

  // The order of these declarations counts. The scratch folder outlives the object that points the
  // codecs into it, so the variable is restored before the folder goes away, and the factory is
  // created once the variable is set.
  testing_support::ScratchDir scratch;
  const CodecTemporaryFolder temporary(scratch / "codecs");
  const auto factory = NewFactory();
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(png.data(), static_cast<UINT>(png.size())));
  ComPtr<IWICBitmapDecoder> decoder;
  const HRESULT hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                      decoder.ReleaseAndGetAddressOf());
  EXPECT_TRUE(FAILED(hr));
  // The refusal is expected above, at the creation of the decoder. If one is handed out all the
  // same, this branch also requires that no bitmap can be made from its frame.
  if (decoder) {
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IWICBitmap> bitmap;
    EXPECT_TRUE(FAILED(
        factory->CreateBitmapFromSource(frame.Get(), WICBitmapCacheOnLoad, bitmap.ReleaseAndGetAddressOf())));
  }
  // A refusal that came only after the codec had set up its pixel cache could leave a file here,
  // even though the calls above failed as expected.
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "codecs"));
}

// A client's own IStream is read from its position to its end, without the
// decoder keeping a reference.
TEST(ImagingComponent, DecoderReadsAClientStreamFromItsPosition) {
  auto bytes = testing_support::ReadFile(Corpus("png/pngsuite/basn3p04.png"));
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  // A hundred bytes that are no PNG signature stand before the picture, so a decoder that rewound
  // the stream to its start would not recognize it.
  padded.insert(padded.begin(), 100, std::uint8_t{0xAB});
  wic_testing::ClientStream stream(padded);
  LARGE_INTEGER at;
  at.QuadPart = 100;
  ASSERT_EQ(stream.Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
  const auto factory = NewFactory();
  ComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(factory->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                             decoder.ReleaseAndGetAddressOf()),
            S_OK);
  // The decoder is still alive at this point, so a count of one shows that it took what it needed
  // while being created. The stream belongs to the caller and may be gone before the decoder is.
  EXPECT_EQ(stream.References(), 1u);
  GUID container;
  // Asked after the reference was given back: the answer has to come from what the decoder holds
  // itself.
  decoder->GetContainerFormat(&container);
  EXPECT_TRUE(IsEqualGUID(container, GUID_ContainerFormatPng));
}

// The decoder takes what a stream holds, not what it claims, and no more than
// the component takes from a stream (256 MiB): a stream whose read fails
// halfway gives no picture, not half a picture passed off as whole, and a
// stream that never ends is given up on.
TEST(ImagingComponent, DecoderTakesNoPictureFromAFailedOrEndlessStream) {
  const auto factory = NewFactory();
  const auto jpeg = testing_support::ReadFile(Corpus("jpeg/pillow-flower.jpg"));
  // Runs one stream through the decoder and checks what holds for every case: a decoder comes out
  // exactly when the call succeeds, and the stream is back to its single reference on success and
  // on failure alike.
  const auto decode = [&](wic_testing::ClientStream& stream) {
    ComPtr<IWICBitmapDecoder> decoder;
    const HRESULT hr = factory->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                        decoder.ReleaseAndGetAddressOf());
    EXPECT_EQ(SUCCEEDED(hr), decoder.Get() != nullptr);
    EXPECT_EQ(stream.References(), 1u);
    return hr;
  };

  wic_testing::ClientStream whole({jpeg.begin(), jpeg.end()});
  EXPECT_EQ(decode(whole), S_OK);
  wic_testing::ClientStream halfway({jpeg.begin(), jpeg.end()});
  // Half of this very picture does decode when the stream simply ends there, as the silent
  // decoding test shows. Here the read error must win, or the caller would take the damaged
  // picture for the whole.
  halfway.FailReadsFrom(jpeg.size() / 2);
  EXPECT_EQ(decode(halfway), STG_E_READFAULT);
  wic_testing::ClientStream failing({jpeg.begin(), jpeg.end()});
  failing.FailReads();
  EXPECT_EQ(decode(failing), E_FAIL);
  // The claim is no promise either way.
  wic_testing::ClientStream boasting({jpeg.begin(), jpeg.end()});
  // The stream claims 2^40 bytes, far above the limit of 2^28, and decodes nevertheless. A decoder
  // that refused or allocated by the claim would fail here.
  boasting.ClaimSize(std::uint64_t{1} << 40);
  EXPECT_EQ(decode(boasting), S_OK);

  wic_testing::ClientStream endless({jpeg.begin(), jpeg.end()});
  endless.NeverEnd();
  EXPECT_EQ(decode(endless), E_OUTOFMEMORY);
  // The extra 1 MiB allows for the read that crosses the limit, so at most 269484032 bytes may be
  // delivered before the decoder gives up.
  EXPECT_LE(endless.Delivered(), (std::uint64_t{256} << 20) + (std::uint64_t{1} << 20));
}

// Straight colours are premultiplied with rounding to nearest; opaque pixels
// stay as they are.
TEST(ImagingComponent, ConversionToPremultipliedBgraRoundsToNearest) {
  // Four BGRA pixels. In the first, alpha 128 turns 50, 100 and 200 into 25.1, 50.2 and 100.4, so
  // 25, 50 and 100. White at the same alpha becomes 128, a transparent pixel loses its colour
  // altogether, and the last is opaque.
  const BYTE straight[] = {50, 100, 200, 128, 255, 255, 255, 128, 9, 8, 7, 0, 30, 20, 10, 255};
  const auto factory = NewFactory();
  ComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(factory->CreateBitmapFromMemory(4, 1, GUID_WICPixelFormat32bppBGRA, 16, 16, const_cast<BYTE*>(straight),
                                            bitmap.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IWICBitmapSource> converted;
  ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, bitmap.Get(), converted.ReleaseAndGetAddressOf()),
            S_OK);
  BYTE out[16];
  ASSERT_EQ(converted->CopyPixels(nullptr, 16, 16, out), S_OK);
  EXPECT_EQ(std::vector<BYTE>(out, out + 16),
            (std::vector<BYTE>{25, 50, 100, 128, 128, 128, 128, 128, 0, 0, 0, 0, 30, 20, 10, 255}));

  // A rectangle that is not the whole bitmap, and requests that do not fit.
  const WICRect second = {1, 0, 2, 1};
  // The rectangle covers pixels 1 and 2, and the output is packed from its own first byte. So
  // out[0] is the blue of the half-transparent white and out[7] the alpha of the transparent
  // pixel.
  ASSERT_EQ(converted->CopyPixels(&second, 8, 8, out), S_OK);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[7], 0);
  // It starts at column 3 and is two wide, so it would end at 5 in a bitmap of four columns. It is
  // refused, not clipped.
  const WICRect outside = {3, 0, 2, 1};
  EXPECT_EQ(converted->CopyPixels(&outside, 8, 8, out), E_INVALIDARG);
  // Four pixels take 16 bytes. This buffer is one byte short, and in the next call the row stride
  // of 12 is less than a row; either would otherwise lead to a write past what the caller offered.
  EXPECT_EQ(converted->CopyPixels(nullptr, 16, 15, out), E_INVALIDARG);
  EXPECT_EQ(converted->CopyPixels(nullptr, 12, 16, out), E_INVALIDARG);
}

TEST(ImagingComponent, SubBytePixelsCopyFromAnyColumn) {
  // 1 bit per pixel, 12 pixels: 1010 1100 0111
  BYTE bits[] = {0xAC, 0x70, 0, 0};
  const auto factory = NewFactory();
  ComPtr<IWICBitmap> bitmap;
  // The 12 pixels need only two bytes, but the row is given with a stride of four, so the last two
  // bytes are padding.
  ASSERT_EQ(factory->CreateBitmapFromMemory(12, 1, GUID_WICPixelFormatBlackWhite, 4, 4, bits,
                                            bitmap.ReleaseAndGetAddressOf()),
            S_OK);
  const WICRect fromThird = {3, 0, 6, 1};  // 0 1100 0 -> 011000
  BYTE out[1] = {};
  // Columns 3 to 8 cross from the first byte into the second, so the bits have to be shifted
  // together and not copied by the byte. 011000 is set against the left edge, 01100000, which is
  // 0x60; the unused low bits come out as zero.
  ASSERT_EQ(bitmap->CopyPixels(&fromThird, 1, 1, out), S_OK);
  EXPECT_EQ(out[0], 0x60);

  ComPtr<IWICBitmapSource> converted;
  ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, bitmap.Get(), converted.ReleaseAndGetAddressOf()),
            S_OK);
  BYTE rgb[36];
  ASSERT_EQ(converted->CopyPixels(nullptr, 36, 36, rgb), S_OK);
  // The same bits as a 16-bit number, with column 0 at the top: a set bit is white and a clear one
  // black. Column 0 gives 255 and column 1 gives 0. The blue byte is enough for the comparison, as
  // grey has three equal ones.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(rgb[3 * x], ((0xAC70 >> (15 - x)) & 1) ? 255 : 0) << x;
}

TEST(ImagingComponent, WriteLockSeparatesABitmapFromTheFrameItCameFrom) {
  const auto factory = NewFactory();
  ComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(factory->CreateDecoderFromFilename(U16(Corpus("png/pngsuite/basn6a08.png")).c_str(), nullptr,
                                               GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                               decoder.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, frame.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(factory->CreateBitmapFromSource(frame.Get(), WICBitmapCacheOnLoad, bitmap.ReleaseAndGetAddressOf()), S_OK);
  // The frame's pixel is recorded before the bitmap is touched, as the value that both comparisons
  // at the end start from.
  BYTE before[4];
  const WICRect first = {0, 0, 1, 1};
  ASSERT_EQ(frame->CopyPixels(&first, 4, 4, before), S_OK);
  {
    ComPtr<IWICBitmapLock> lock;
    // A null rectangle locks the whole bitmap. The lock lasts as long as its holder, so the inner
    // block matters: it ends the lock before the pixels are read again.
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, lock.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IWICBitmapLock> second;
    // A writer excludes others, even a reader. The second lock is requested while the first is
    // still held and has to fail at once instead of waiting.
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, second.ReleaseAndGetAddressOf()), WINCODEC_ERR_ALREADYLOCKED);
    UINT size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    EXPECT_EQ(size, 32u * 32u * 4u);
    // Inverting all bits is sure to give a different byte, whatever the sample holds there, so an
    // unchanged value can only mean that the write went elsewhere.
    data[0] = static_cast<BYTE>(before[0] ^ 0xFF);
  }
  BYTE after[4];
  // The frame must still give the old value. If bitmap and frame shared their pixels after the
  // write lock, this read would return the inverted byte; the bitmap's own read below has to
  // return it.
  ASSERT_EQ(frame->CopyPixels(&first, 4, 4, after), S_OK);
  EXPECT_EQ(after[0], before[0]);
  ASSERT_EQ(bitmap->CopyPixels(&first, 4, 4, after), S_OK);
  EXPECT_EQ(after[0], before[0] ^ 0xFF);
}

// Each encoder writes a file of its container that decodes to the same
// pixels (JPEG: close to their colours, without alpha).
TEST(ImagingComponent, EncodersWriteWhatTheDecodersReadBack) {
  const int width = 7, height = 5;
  std::vector<BYTE> straight(static_cast<size_t>(width) * height * 4);
  // The index counts bytes, so i < 8 makes the first two pixels transparent and the other 33
  // opaque. Alpha is only 0 or 255 and the colours are far fewer than 256, which is what lets even
  // GIF, with its palette and single transparent entry, return them exactly. The products wrap at
  // 256.
  for (size_t i = 0; i < straight.size(); i += 4) {
    straight[i] = static_cast<BYTE>(i * 3);
    straight[i + 1] = static_cast<BYTE>(255 - i);
    straight[i + 2] = static_cast<BYTE>(i * 7);
    straight[i + 3] = i < 8 ? BYTE{0} : BYTE{255};
  }
  const auto factory = NewFactory();
  ComPtr<IWICBitmap> source;
  ASSERT_EQ(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                            static_cast<UINT>(straight.size()), straight.data(),
                                            source.ReleaseAndGetAddressOf()),
            S_OK);
  // The tolerance applies to each colour byte. Only JPEG needs one, since its compression loses
  // detail, and such strong changes between neighbours lose the most.
  const struct {
    GUID container;
    bool keepsAlpha;
    int tolerance;
  } cases[] = {{GUID_ContainerFormatBmp, true, 0},
               {GUID_ContainerFormatPng, true, 0},
               {GUID_ContainerFormatTiff, true, 0},
               {GUID_ContainerFormatJpeg, false, 40},
               {GUID_ContainerFormatGif, true, 0}};
  for (const auto& c : cases) {
    WCHAR name[39];
    StringFromGUID2(c.container, name, 39);
    SCOPED_TRACE(vcl::UTF8Encode(name));
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(nullptr, 0));
    ComPtr<IWICBitmapEncoder> encoder;
    ASSERT_EQ(factory->CreateEncoder(c.container, nullptr, encoder.ReleaseAndGetAddressOf()), S_OK);
    // The calls from here to the second Commit follow the order the encoder demands: stream, new
    // frame, frame set-up with size and format, pixels, then the frame's Commit before the
    // encoder's.
    ASSERT_EQ(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), S_OK);
    ComPtr<IWICBitmapFrameEncode> frame;
    ASSERT_EQ(encoder->CreateNewFrame(frame.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(frame->Initialize(nullptr), S_OK);
    ASSERT_EQ(frame->SetSize(width, height), S_OK);
    // The format goes in as a wish and comes back as what the encoder takes. JPEG has no alpha and
    // answers 24bppBGR, so a client must look at the variable again after the call.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    ASSERT_EQ(frame->SetPixelFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, c.keepsAlpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR));
    // The source stays BGRA even where the encoder settled on 24 bits, so WriteSource has to
    // convert it and the caller does not.
    ASSERT_EQ(frame->WriteSource(source.Get(), nullptr), S_OK);
    ASSERT_EQ(frame->Commit(), S_OK);
    ASSERT_EQ(encoder->Commit(), S_OK);

    LARGE_INTEGER zero{};
    // A decoder reads from the current position, and writing has left that behind the file, so the
    // stream is rewound first.
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                               decoder.ReleaseAndGetAddressOf()),
              S_OK);
    GUID container;
    decoder->GetContainerFormat(&container);
    EXPECT_TRUE(IsEqualGUID(container, c.container));
    ComPtr<IWICBitmapFrameDecode> decoded;
    ASSERT_EQ(decoder->GetFrame(0, decoded.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IWICBitmapSource> bgra;
    // The frame may come back in another layout, such as the palette indexes of a GIF, so
    // everything is brought to straight BGRA before bytes are compared.
    ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, decoded.Get(), bgra.ReleaseAndGetAddressOf()),
              S_OK);
    std::vector<BYTE> back(straight.size());
    ASSERT_EQ(bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(back.size()), back.data()), S_OK);
    for (size_t i = 0; i < back.size(); i += 4) {
      EXPECT_EQ(back[i + 3], c.keepsAlpha ? straight[i + 3] : 255) << i / 4;
      // The alpha was compared above. The colour of a fully transparent pixel cannot be seen and a
      // format may drop it. JPEG takes no part in this: it stores those two pixels as opaque, so
      // their colours are compared as well.
      if (c.keepsAlpha && straight[i + 3] == 0) continue;  // no colour to keep
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[i + k], straight[i + k], c.tolerance) << "pixel " << i / 4;
    }
  }
}

TEST(ImagingComponent, EncoderRefusesContainersWithoutEncoderAndOutOfOrderCalls) {
  const auto factory = NewFactory();
  ComPtr<IWICBitmapEncoder> encoder;
  // Encoders exist for fewer containers than decoders: an icon can be read, as the table of native
  // layouts shows, but not written.
  EXPECT_EQ(factory->CreateEncoder(GUID_ContainerFormatWmp, nullptr, encoder.ReleaseAndGetAddressOf()),
            WINCODEC_ERR_COMPONENTNOTFOUND);
  EXPECT_EQ(factory->CreateEncoder(GUID_ContainerFormatIco, nullptr, encoder.ReleaseAndGetAddressOf()),
            WINCODEC_ERR_COMPONENTNOTFOUND);
  ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IWICBitmapFrameEncode> frame;
  // A frame has nowhere to go before Initialize has given the encoder its stream. The failed call
  // does no lasting harm, as the same encoder is used for the rest of the test.
  EXPECT_EQ(encoder->CreateNewFrame(frame.ReleaseAndGetAddressOf(), nullptr), WINCODEC_ERR_WRONGSTATE);
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(nullptr, 0));
  ASSERT_EQ(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), S_OK);
  ASSERT_EQ(encoder->CreateNewFrame(frame.ReleaseAndGetAddressOf(), nullptr), S_OK);
  ASSERT_EQ(frame->Initialize(nullptr), S_OK);
  ASSERT_EQ(frame->SetSize(2, 2), S_OK);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  ASSERT_EQ(frame->SetPixelFormat(&format), S_OK);
  // Two 24-bit pixels take 6 bytes; the stride of 8 leaves two bytes of padding in each row.
  BYTE row[8] = {};
  ASSERT_EQ(frame->WritePixels(1, 8, 8, row), S_OK);
  EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE);  // one row missing
  // One of the two rows is written, so two more are one too many. The call names 16 bytes while
  // the array has 8, so the count of rows has to be refused before any pixel is read.
  EXPECT_EQ(frame->WritePixels(2, 8, 16, row), WINCODEC_ERR_CODECTOOMANYSCANLINES);
  // The refused calls changed nothing: the frame still accepts its one missing row, and only then
  // can it be committed.
  ASSERT_EQ(frame->WritePixels(1, 8, 8, row), S_OK);
  // All rows are there now, but the frame has to be closed by its own Commit first. After that the
  // same call on the encoder succeeds.
  EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);  // frame not committed
  ASSERT_EQ(frame->Commit(), S_OK);
  EXPECT_EQ(encoder->Commit(), S_OK);
}
