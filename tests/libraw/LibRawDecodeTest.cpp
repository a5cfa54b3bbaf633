// Decoding real camera RAW files with the real LibRaw, from files, memory
// blocks and streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "LibRawTestSupport.h"
#include "TestSupport.h"
#include "libraw/LibRawBinding.h"
#include "libraw/LibRawLoader.h"
#include "streams/ReadMemoryStream.h"
#include "vcl/Classes.h"

using namespace LibRawLoader;
using libraw_testing::Digest;
using libraw_testing::IsMarked;
using libraw_testing::MarkBitmap;
using libraw_testing::TPictureDigest;
using testing_support::Corpus;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

// What one load reported and delivered, gathered so that the three routes can be compared field by
// field. width and height are the loader's own outputs; the bitmap sizes are read from the picture
// and may differ from them, as with half size.
struct TDecoded {
  bool ok = false;
  // No picture has a size of -7, so an output the loader never wrote stays visible.
  int width = -7, height = -7;
  int bitmapWidth = 0, bitmapHeight = 0;
  TPictureDigest digest;
};

// Takes the digest only after a success. On failure the digest keeps its starting value, so two
// failed loads compare equal there: check ok before comparing digests.
TDecoded Finish(bool ok, vcl::TBitmap& bitmap, int width, int height) {
  TDecoded result{ok, width, height, bitmap.Width(), bitmap.Height(), {}};
  if (ok) {
    // Digest reads four bytes for each pixel, which holds only for a 32-bit bitmap.
    EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
    result.digest = Digest(bitmap);
  }
  return result;
}

// Each call decodes into a new bitmap, so nothing of an earlier picture can pass for this one's.
// half and cwb go to the loader as given; cwb is 1 unless a test turns the camera's white balance
// off.
TDecoded FromFile(const std::filesystem::path& path, int half, int cwb = 1) {
  vcl::TBitmap bitmap;
  int width = -7, height = -7;
  const bool ok = LibRawLoadImage(U16(path), bitmap, half, cwb, width, height);
  return Finish(ok, bitmap, width, height);
}

TDecoded FromMemory(const std::vector<unsigned char>& data, int half, int cwb = 1) {
  vcl::TBitmap bitmap;
  int width = -7, height = -7;
  const bool ok = LibRawLoadImageFromMemory(data.data(), data.size(), bitmap, half, cwb, width, height);
  return Finish(ok, bitmap, width, height);
}

TDecoded FromStream(vcl::TStream& stream, int half, int cwb = 1) {
  vcl::TBitmap bitmap;
  int width = -7, height = -7;
  const bool ok = LibRawLoadImageFromStream(stream, bitmap, half, cwb, width, height);
  return Finish(ok, bitmap, width, height);
}

}  // namespace

TEST(LibRawDecode, CorpusFilesFromFileMemoryAndStream) {
  struct TCase {
    const char* file;
    int width, height;  // as recorded by the sensor
    int half;
    int bitmapWidth, bitmapHeight;
  };
  // Only the second row asks for half size: 4128 x 2176 is still reported, while the bitmap is
  // 2064 x 1088.
  const TCase cases[] = {
      {"raw/canon_550d_linear_colorchart.dng", 1734, 1156, 0, 1734, 1156},
      {"raw/blackmagic_pocket4k_cinemadng.dng", 4128, 2176, 1, 2064, 1088},
      {"raw/kodak_c330_headerless.raw", 1216, 912, 0, 1216, 912},
      {"raw/nikon_coolscan_iv_ed_scanner.nef", 869, 593, 0, 869, 593},
      {"raw/czkawka_test_raw_tiny.dng", 32, 32, 0, 32, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = Corpus(c.file);
    const auto file = FromFile(path, c.half);
    // Ends the whole test, not just this round: with no picture from the file there is nothing to
    // hold the other two routes against.
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.width, c.width);
    EXPECT_EQ(file.height, c.height);
    EXPECT_EQ(file.bitmapWidth, c.bitmapWidth);
    EXPECT_EQ(file.bitmapHeight, c.bitmapHeight);
    EXPECT_TRUE(file.digest.opaque);

    const auto data = testing_support::ReadFile(path);
    const auto memory = FromMemory(data, c.half);
    ReadMemoryStream::TReadMemoryStream stream(data.data(), static_cast<std::int64_t>(data.size()));
    const auto streamed = FromStream(stream, c.half);
    // The file's picture is the yardstick, so the routes must agree pixel for pixel without any
    // hash being stored in the test.
    for (const auto* other : {&memory, &streamed}) {
      EXPECT_TRUE(other->ok);
      EXPECT_EQ(other->width, c.width);
      EXPECT_EQ(other->height, c.height);
      EXPECT_EQ(other->bitmapWidth, c.bitmapWidth);
      EXPECT_EQ(other->bitmapHeight, c.bitmapHeight);
      EXPECT_EQ(other->digest, file.digest);
    }
    EXPECT_EQ(stream.Position(), stream.Size());

    // The information call has no half-size argument, so it gives the full size for the second row
    // too.
    int infoWidth = 0, infoHeight = 0;
    ASSERT_TRUE(LibRawImageInfo(U16(path), infoWidth, infoHeight));
    EXPECT_EQ(infoWidth, c.width);
    EXPECT_EQ(infoHeight, c.height);
  }
}

TEST(LibRawDecode, HalfSizeAndWhiteBalanceReachLibRaw) {
  const auto path = Corpus("raw/canon_550d_linear_colorchart.dng");
  const auto full = FromFile(path, 0);
  const auto half = FromFile(path, 1);
  ASSERT_TRUE(half.ok);
  // The reported size stays the recorded one.
  EXPECT_EQ(half.width, 1734);
  EXPECT_EQ(half.height, 1156);
  // One pixel of rounding is allowed either way: 866 to 868 wide, 577 to 579 high.
  EXPECT_NEAR(half.bitmapWidth, 1734 / 2, 1);
  EXPECT_NEAR(half.bitmapHeight, 1156 / 2, 1);
  EXPECT_TRUE(half.digest.opaque);
  // Without the camera's white balance the colours differ.
  const auto daylight = FromFile(path, 0, 0);
  ASSERT_TRUE(daylight.ok);
  EXPECT_NE(daylight.digest, full.digest);
}

TEST(LibRawDecode, UprightShotComesOutTurned) {
  const auto path = Corpus("raw/canon_550d_linear_colorchart_orient6.dng");
  vcl::TBitmap bitmap;
  int width = 0, height = 0;
  ASSERT_TRUE(LibRawLoadImage(U16(path), bitmap, 0, 1, width, height));
  // Recorded wider than tall, delivered taller than wide.
  EXPECT_EQ(width, 1734);
  EXPECT_EQ(height, 1156);
  // These must stop the test, because the loop below reads 1156 * 4 bytes from each of 1734 rows
  // and would run past a smaller bitmap.
  ASSERT_EQ(bitmap.Width(), 1156);
  ASSERT_EQ(bitmap.Height(), 1734);
  int infoWidth = 0, infoHeight = 0;
  ASSERT_TRUE(LibRawImageInfo(U16(path), infoWidth, infoHeight));
  // Here the two calls differ: loading reports the size as recorded, the information call the size
  // after turning.
  EXPECT_EQ(infoWidth, 1156);
  EXPECT_EQ(infoHeight, 1734);

  // Pixel for pixel LibRaw's own picture, top row first, in BGRA with alpha
  // 255.
  const auto& lr = LibRawEntryPoints();
  // A failed ASSERT returns from the test at once; the deleter still closes the handle then.
  const std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> data(lr.libraw_init(0), lr.libraw_close);
#ifdef _WIN32
  // LibRaw's narrow-name open is not bound on Windows: its own picture from
  // the file's bytes.
  auto bytes = testing_support::ReadFile(path);
  ASSERT_EQ(lr.libraw_open_buffer(data.get(), bytes.data(), bytes.size()), 0);
#else
  ASSERT_EQ(lr.libraw_open_file(data.get(), path.c_str()), 0);
#endif
  // Matches the cwb of 1 passed to the loader above. With another setting the colours would differ
  // and the comparison would fail for the wrong reason.
  data->params.use_camera_wb = 1;
  ASSERT_EQ(lr.libraw_unpack(data.get()), 0);
  ASSERT_EQ(lr.libraw_dcraw_process(data.get()), 0);
  int error = 0;
  // Declared after the handle, so it is released before the handle is closed.
  const std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> picture(
      lr.libraw_dcraw_make_mem_image(data.get(), &error), lr.libraw_dcraw_clear_mem);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->width, 1156);
  ASSERT_EQ(picture->height, 1734);
  // LibRaw's rows follow each other without padding, so one pointer runs through the whole
  // picture: pixel 2 of row 1 starts at byte (1156 + 2) * 3 = 3474.
  const unsigned char* rgb = picture->data;
  for (int y = 0; y < 1734; ++y) {
    const auto* row = static_cast<const unsigned char*>(bitmap.ScanLine(y));
    for (int x = 0; x < 1156; ++x, rgb += 3) {
      const unsigned char* bgra = row + x * 4;
      // Red and blue change places: LibRaw's 10, 20, 30 must appear as 30, 20, 10, 255. The first
      // difference ends the test, which avoids up to two million messages.
      if (bgra[0] != rgb[2] || bgra[1] != rgb[1] || bgra[2] != rgb[0] || bgra[3] != 255)
        FAIL() << "pixel " << x << ", " << y << " differs";
    }
  }
}

TEST(LibRawDecode, DataLibRawCannotOpenLeavesEverythingUntouched) {
  ScratchDir dir;
  const auto jpeg = testing_support::ReadFile(Corpus("jpeg/pillow-flower.jpg"));
  // The name has a RAW extension, so the refusal has to come from the contents.
  testing_support::WriteFile(dir / "photo.nef", jpeg.data(), jpeg.size());
  const auto name = U16(dir / "photo.nef");

  vcl::TBitmap bitmap;
  // One bitmap and one pair of sizes pass through all the calls below and are checked once at the
  // end, so a write by any of them shows.
  MarkBitmap(bitmap);
  int width = -7, height = -7;
  vcl::TMemoryStream empty;
  EXPECT_FALSE(LibRawLoadImage(name, bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawImageInfo(name, width, height));
  EXPECT_FALSE(LibRawLoadImage(u"/no/such/folder/photo.nef", bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromMemory(jpeg.data(), jpeg.size(), bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromMemory(jpeg.data(), 0, bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromMemory(nullptr, 0, bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromStream(empty, bitmap, 0, 1, width, height));
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_TRUE(IsMarked(bitmap));
}

TEST(LibRawDecode, UnpackFailureLeavesTheRecordedSize) {
  // Metadata of a real camera file whose image data was removed: it opens,
  // and unpacking fails.
  const auto path = Corpus("malformed/raw-stubs/exiftool-CanonRaw.crw");
  const auto data = testing_support::ReadFile(path);
  for (int variant = 0; variant < 2; ++variant) {
    // New for each variant, so the memory load cannot pass on a size left by the file load.
    vcl::TBitmap bitmap;
    MarkBitmap(bitmap);
    int width = -7, height = -7;
    const bool ok = variant == 0 ? LibRawLoadImage(U16(path), bitmap, 0, 1, width, height)
                                 : LibRawLoadImageFromMemory(data.data(), data.size(), bitmap, 0, 1, width, height);
    EXPECT_FALSE(ok);
    // The size is written once the file has opened, before unpacking is tried, so a written size
    // is no sign of success. The bitmap is still left alone.
    EXPECT_EQ(width, 3088);
    EXPECT_EQ(height, 2056);
    EXPECT_TRUE(IsMarked(bitmap));
  }
}

TEST(LibRawDecode, StreamPositionedInTheMiddle) {
  // If the loader rewound the stream, LibRaw would meet these 64 bytes first instead of the file's
  // header.
  const auto prefix = std::vector<unsigned char>(64, 0xFF);
  const auto streamOf = [&](const char* file) {
    auto stream = std::make_unique<vcl::TMemoryStream>();
    const auto data = testing_support::ReadFile(Corpus(file));
    stream->WriteBuffer(prefix.data(), static_cast<std::int64_t>(prefix.size()));
    stream->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    // Writing leaves the position at the end, where nothing would remain to be read.
    stream->SetPosition(static_cast<std::int64_t>(prefix.size()));
    return stream;
  };

  // The picture is taken from the position on.
  const auto dng = streamOf("raw/canon_550d_linear_colorchart.dng");
  const auto fromMiddle = FromStream(*dng, 1);
  ASSERT_TRUE(fromMiddle.ok);
  EXPECT_EQ(fromMiddle.digest, FromFile(Corpus("raw/canon_550d_linear_colorchart.dng"), 1).digest);
  EXPECT_EQ(dng->Position(), dng->Size());

  // LibRaw gets what the stream holds from its position on, no more: a file
  // known to LibRaw by its size alone is recognised there as in a file.
  const auto kodak = streamOf("raw/kodak_c330_headerless.raw");
  const auto kodakFromMiddle = FromStream(*kodak, 1);
  ASSERT_TRUE(kodakFromMiddle.ok);
  EXPECT_EQ(kodakFromMiddle.digest, FromFile(Corpus("raw/kodak_c330_headerless.raw"), 1).digest);
  EXPECT_EQ(kodak->Position(), kodak->Size());

  // In the middle of the RAW data itself, nothing is recognised.
  const auto data = testing_support::ReadFile(Corpus("raw/canon_550d_linear_colorchart.dng"));
  ReadMemoryStream::TReadMemoryStream middle(data.data(), static_cast<std::int64_t>(data.size()));
  middle.SetPosition(static_cast<std::int64_t>(data.size() / 2));
  vcl::TBitmap bitmap;
  MarkBitmap(bitmap);
  int width = -7, height = -7;
  EXPECT_FALSE(LibRawLoadImageFromStream(middle, bitmap, 0, 1, width, height));
  EXPECT_EQ(width, -7);
  EXPECT_TRUE(IsMarked(bitmap));
  // The data is read before LibRaw can refuse it, so a failed load moves the stream too. A caller
  // wanting to try another decoder has to set the position back itself.
  EXPECT_EQ(middle.Position(), middle.Size());
}
