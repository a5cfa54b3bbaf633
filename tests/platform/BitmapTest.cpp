// The bitmap class over the GDI stand-in: sizes and formats, scan lines with
// row 0 at the top, handle ownership, conversions and the canvas lock.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "GdiTestSupport.h"
#include "vcl/Graphics.h"

using namespace gdi_testing;
using vcl::TBitmap;

namespace {

class Bitmap : public GdiHandleCount {};

// Pixel (x, y) of the test pattern, straight alpha.
RGBQUAD Pattern(int x, int y) { return RGBQUAD{BYTE(x * 40), BYTE(y * 30), BYTE(x * y), BYTE(200 + x - y)}; }

// Each row is written as RGBQUADs, so the bitmap must be pf32bit; at a smaller depth, four bytes
// per pixel would run past the row.
void FillPattern(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<RGBQUAD*>(bitmap.ScanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) row[x] = Pattern(x, y);
  }
}

// Reads the picture back through the handle instead of ScanLine, so it checks what GDI itself
// holds. Pixel (2, 1) must have blue 80, green 30, red 2 and, where alpha is kept, 201 in the
// fourth byte; otherwise that byte must be 0. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void ExpectPattern(HBITMAP handle, int width, int height, bool alphaKept) {
  const auto pixels = ReadPixels32(handle, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const RGBQUAD& p = pixels[std::size_t(y) * width + x];
      ASSERT_TRUE(SameColor(p, Pattern(x, y))) << x << "," << y;
      ASSERT_EQ(p.rgbReserved, alphaKept ? Pattern(x, y).rgbReserved : 0) << x << "," << y;
    }
}

// A DIB section of a given layout, for adoption.
HBITMAP Section(WORD bitCount, DWORD compression = BI_RGB, std::array<DWORD, 3> masks = {}) {
  DibInfo info = MakeInfo(4, 3, bitCount, compression);
  // BI_BITFIELDS masks lie where a colour table would begin. For other layouts the default zeros
  // merely blank the first three table entries, which has no bearing on size or format.
  std::memcpy(info.bmiColors, masks.data(), 12);
  return CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
}

}  // namespace

TEST_F(Bitmap, NewBitmapIsEmptyDeviceBitmap) {
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.Handle(), nullptr);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pfDevice);
  EXPECT_EQ(bitmap.AlphaFormat(), vcl::afIgnored);
  EXPECT_FALSE(bitmap.Transparent());
  // An empty bitmap has no rows, so even index 0 is out of range.
  EXPECT_THROW(bitmap.ScanLine(0), vcl::Exception);
}

TEST_F(Bitmap, ScanLineZeroIsTheTopRow) {
  TBitmap bitmap;
  bitmap.SetSize(5, 4);
  bitmap.SetPixelFormat(vcl::pf32bit);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Height(), 4);
  FillPattern(bitmap);
  // The DIB section is bottom-up: the top row lies last in memory.
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectW(bitmap.Handle(), sizeof ds, &ds), int(sizeof ds));
  EXPECT_GT(ds.dsBmih.biHeight, 0);
  // Five pixels of 4 bytes make a 20-byte row, so the top one of four rows starts 60 bytes into
  // the bits.
  EXPECT_EQ(bitmap.ScanLine(0), static_cast<BYTE*>(ds.dsBm.bmBits) + 3 * ds.dsBm.bmWidthBytes);
  ExpectPattern(bitmap.Handle(), 5, 4, true);
  // Valid rows are 0 to 3; one past the end and one before the start must both throw instead of
  // yielding a pointer outside the bits.
  EXPECT_THROW(bitmap.ScanLine(4), vcl::Exception);
  EXPECT_THROW(bitmap.ScanLine(-1), vcl::Exception);
}

TEST_F(Bitmap, TopDownSectionsAreAddressedFromTheTop) {
  // The negative height makes the section top-down: row 0 lies at the start of the bits, and row 1
  // follows after 3 pixels of 4 bytes, 12 bytes on.
  DibInfo info = MakeInfo(3, -2, 32);
  void* bits = nullptr;
  TBitmap bitmap;
  bitmap.SetHandle(CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0));
  EXPECT_EQ(bitmap.ScanLine(0), bits);
  EXPECT_EQ(bitmap.ScanLine(1), static_cast<BYTE*>(bits) + 12);
}

TEST_F(Bitmap, DeviceBitmapBecomesDibSectionForScanLine) {
  TBitmap bitmap;
  bitmap.SetSize(6, 3);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pfDevice);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bitmap.Handle(), sizeof bm, &bm), int(sizeof bm));
  // Null bits mark a device bitmap: GDI holds the pixels and there is no memory to address, which
  // is why ScanLine has to convert it first.
  EXPECT_EQ(bm.bmBits, nullptr);
  EXPECT_EQ(bm.bmBitsPixel, 32);

  // Put a picture into the device bitmap through GDI, then reach it through
  // ScanLine: the pixels carry over, the fourth byte 0 as the screen keeps it.
  std::vector<RGBQUAD> pixels;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) pixels.push_back(Pattern(x, y));
  // The negative height matches the order of the vector, which was filled from the top row down. A
  // positive one would store the picture upside down.
  DibInfo info = MakeInfo(6, -3, 32);
  ScreenDC dc;
  ASSERT_EQ(SetDIBits(dc, bitmap.Handle(), 0, 3, pixels.data(), info.Info(), DIB_RGB_COLORS), 3);
  // This call does the conversion, so the format changes from pfDevice to pf32bit here and the
  // checks have to come after it.
  const auto* row = static_cast<const RGBQUAD*>(bitmap.ScanLine(1));
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
  EXPECT_TRUE(SameColor(row[2], Pattern(2, 1)));
  EXPECT_EQ(row[2].rgbReserved, 0);
}

TEST_F(Bitmap, PixelFormatOfAdoptedHandles) {
  struct Case {
    HBITMAP handle;
    vcl::TPixelFormat format;
  };
  // Depth alone does not settle the format. Plain 16-bit sections are 5-5-5 and so pf15bit, 5-6-5
  // masks give pf16bit, and 4-4-4 masks fit neither. At 32 bits, masks with red in the lowest byte
  // reverse the usual blue-first order, so that section is pfCustom too. The last handle has no
  // section behind it and counts as pfDevice.
  const Case cases[] = {
      {Section(1), vcl::pf1bit},
      {Section(4), vcl::pf4bit},
      {Section(8), vcl::pf8bit},
      {Section(16), vcl::pf15bit},
      {Section(16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}), vcl::pf16bit},
      {Section(16, BI_BITFIELDS, {0xF000, 0x0F00, 0x00F0}), vcl::pfCustom},
      {Section(24), vcl::pf24bit},
      {Section(32), vcl::pf32bit},
      {Section(32, BI_BITFIELDS, {0x0000FF, 0x00FF00, 0xFF0000}), vcl::pfCustom},
      {CreateBitmap(4, 3, 1, 32, nullptr), vcl::pfDevice},
  };
  // One bitmap adopts all the handles in turn, so every step also replaces a handle of another
  // format. Its destructor deletes the last one.
  TBitmap bitmap;
  for (const auto& c : cases) {
    ASSERT_NE(c.handle, nullptr);
    bitmap.SetHandle(c.handle);  // the previous one is deleted
    EXPECT_EQ(bitmap.Handle(), c.handle);
    EXPECT_EQ(bitmap.PixelFormat(), c.format) << "format " << c.format;
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 3);
  }
}

TEST_F(Bitmap, PixelFormatChangesKeepThePicture) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(vcl::pf32bit);  // while empty: only remembered
  bitmap.SetSize(7, 5);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
  FillPattern(bitmap);
  bitmap.SetPixelFormat(vcl::pf24bit);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf24bit);
  // 24 bits have no room for alpha, so it is lost here. Going back to pf32bit later restores the
  // colours but leaves the fourth byte 0, hence false in all the checks that follow.
  ExpectPattern(bitmap.Handle(), 7, 5, false);
  bitmap.SetPixelFormat(vcl::pfDevice);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bitmap.Handle(), sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmBits, nullptr);
  ExpectPattern(bitmap.Handle(), 7, 5, false);
  bitmap.SetPixelFormat(vcl::pf32bit);
  ExpectPattern(bitmap.Handle(), 7, 5, false);
  // Resizing keeps the format.
  bitmap.SetSize(9, 2);
  EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
  EXPECT_EQ(bitmap.Width(), 9);
  // pfCustom only describes adopted handles with unusual masks. It names no definite layout to
  // convert to, so asking for it throws.
  EXPECT_THROW(bitmap.SetPixelFormat(vcl::pfCustom), vcl::Exception);
}

TEST_F(Bitmap, PicturePutThroughTheHandleSurvivesAFormatChange) {
  // A new bitmap needs no conversion, unless someone drew through its handle.
  TBitmap bitmap;
  bitmap.SetSize(2, 1);
  const RGBQUAD line[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
  DibInfo info = MakeInfo(2, 1, 32);
  ScreenDC dc;
  // This drawing bypasses the TBitmap methods. The format change below must therefore read the
  // pixels from the handle and not take the bitmap for blank because only SetSize was called.
  ASSERT_EQ(SetDIBits(dc, bitmap.Handle(), 0, 1, line, info.Info(), DIB_RGB_COLORS), 1);
  bitmap.SetPixelFormat(vcl::pf32bit);
  const auto* row = static_cast<const RGBQUAD*>(bitmap.ScanLine(0));
  EXPECT_TRUE(SameColor(row[0], line[0]));
  EXPECT_TRUE(SameColor(row[1], line[1]));
}

TEST_F(Bitmap, OwnershipOfTheHandle) {
  // All counts below are relative to this one, so objects that existed before the test do not
  // matter.
  const DWORD start = LiveObjects();
  HBITMAP released = nullptr;
  {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(3, 3);
    EXPECT_EQ(LiveObjects(), start + 1);
    bitmap->SetSize(4, 4);  // the old handle goes
    EXPECT_EQ(LiveObjects(), start + 1);
    // Releasing passes the 4 by 4 handle to the test: the bitmap becomes empty but the object
    // lives on. It accounts for one object in every count from here, so the next SetSize brings
    // the total to start + 2.
    released = bitmap->ReleaseHandle();
    EXPECT_TRUE(bitmap->Empty());
    EXPECT_EQ(bitmap->Width(), 0);
    bitmap->SetSize(2, 2);
    EXPECT_EQ(LiveObjects(), start + 2);
    bitmap->Assign(nullptr);
    EXPECT_TRUE(bitmap->Empty());
    EXPECT_EQ(LiveObjects(), start + 1);
    bitmap->SetSize(2, 2);
    bitmap->SetSize(0, 2);  // a zero size empties it
    EXPECT_TRUE(bitmap->Empty());
    bitmap->SetSize(2, 2);
  }  // the destructor deletes what it owns
  EXPECT_EQ(LiveObjects(), start + 1);
  BITMAP bm{};
  EXPECT_EQ(GetObjectW(released, sizeof bm, &bm), int(sizeof bm));
  // A width of 4 shows that the released handle is the second bitmap made, untouched by the later
  // sizes. The test owns it now and has to delete it.
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_TRUE(DeleteObject(released));
}

TEST_F(Bitmap, AssignCopiesPictureAndProperties) {
  TBitmap source;
  source.SetPixelFormat(vcl::pf32bit);
  source.SetSize(4, 3);
  source.SetAlphaFormat(vcl::afDefined);
  source.SetTransparent(true);
  FillPattern(source);
  TBitmap copy;
  copy.Assign(source);
  // The copy has a GDI object of its own, so each bitmap can delete its handle without harming the
  // other.
  EXPECT_NE(copy.Handle(), source.Handle());
  EXPECT_EQ(copy.PixelFormat(), vcl::pf32bit);
  EXPECT_EQ(copy.AlphaFormat(), vcl::afDefined);
  EXPECT_TRUE(copy.Transparent());
  ExpectPattern(copy.Handle(), 4, 3, true);

  // The device format drops the alpha, so the copy made from it is compared without alpha, unlike
  // the first one.
  source.SetPixelFormat(vcl::pfDevice);
  TBitmap deviceCopy;
  deviceCopy.Assign(source);
  EXPECT_EQ(deviceCopy.PixelFormat(), vcl::pfDevice);
  ExpectPattern(deviceCopy.Handle(), 4, 3, false);

  TBitmap empty;
  copy.Assign(empty);
  EXPECT_TRUE(copy.Empty());
  copy.Assign(copy);  // self-assignment changes nothing
  EXPECT_TRUE(copy.Empty());
}

TEST_F(Bitmap, CanvasLockIsRecursiveAndExcludesOtherThreads) {
  TBitmap bitmap;
  bitmap.Canvas().Lock();
  bitmap.Canvas().Lock();
  // The attempt has to come from another thread, since the lock is recursive and the owner's own
  // TryLock would succeed. get() waits for the result, so the steps do not overlap.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return bitmap.Canvas().TryLock(); }).get());
  bitmap.Canvas().Unlock();
  // Two locks need two unlocks; after only one the canvas must still be closed to others.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return bitmap.Canvas().TryLock(); }).get());
  bitmap.Canvas().Unlock();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool locked = bitmap.Canvas().TryLock();
                // The thread that took the lock gives it back itself, before it ends and the
                // bitmap is destroyed.
                if (locked) bitmap.Canvas().Unlock();
                return locked;
              }).get());
}

// The one rule for sizes that damaged headers promise: what no bitmap can
// hold is what GDI refuses to create, at the depth asked for.
TEST_F(Bitmap, SizesABitmapCannotHoldAreThoseGdiRefuses) {
  struct Case {
    // 64 bits wide, so that a case can hold a width of 2^31, which no LONG can.
    std::int64_t width, height;
    int bitsPerPixel;
    bool holds;
  };
  // The limit is on bytes, not pixels: 23171 x 23171 x 4 is 2147580964, just above 2^31 =
  // 2147483648, while 65536 x 65536 at one bit is only 536870912. A width of 2^31 at one bit would
  // need just 268435456 bytes, but it does not fit the header's signed 32-bit field.
  const Case cases[] = {
      {1, 1, 32, true},
      {0, 5, 1, false},
      {5, -1, 1, false},
      {23171, 23171, 32, false},  // 2^31 bytes and a little more
      {32661, 788873248, 1, false},  // a size once read from stale memory
      {std::int64_t{1} << 31, 1, 1, false},
      {65536, 65536, 1, true},  // half a gigabyte at one bit per pixel
      {65536, 65536, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitsPerPixel);
    EXPECT_EQ(vcl::BitmapCanHold(c.width, c.height, c.bitsPerPixel), c.holds);
    // Only sizes that GDI can be asked about go on. A held size would really be allocated, a
    // negative height would mean a top-down section of valid size, and a value above INT32_MAX
    // would change in the cast to int.
    if (c.holds || c.width <= 0 || c.height <= 0 || c.width > INT32_MAX || c.height > INT32_MAX) continue;
    // GDI refuses these without allocating.
    DibInfo info = MakeInfo(static_cast<int>(c.width), static_cast<int>(c.height), WORD(c.bitsPerPixel));
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  }
}
