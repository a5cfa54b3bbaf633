// GDI bitmaps captured into FreeImage images, and the rescaling of finished
// bitmaps in place.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "platform/GdiTestSupport.h"

using namespace FreeImageLoader;
using namespace FreeImage;
using gdi_testing::GdiHandleCount;

namespace {

// Checks that GDI bitmaps turn into FreeImage images with the same pixels, and that rescaling
// either replaces a bitmap's picture or leaves its handle alone. The tests draw through ScanLine
// or into a raw DIB section, pass the result to FIBitmapFromHandle or FIRescaleBitmap, and compare
// what comes back. Captured images are read through FI, the table of FreeImage entry points the
// tests share, so the library must be loaded before they run. The last test unloads it and has to
// load it again before it ends.
class FreeImageCapture : public GdiHandleCount {};

// Blue depends on x alone and green on y alone, so a shifted column or flipped row shows up. Pixel
// (3, 5) is blue 21, green 25, red 3 ^ 5 = 6 and alpha 8; the casts wrap once a value passes 255.
RGBQUAD Pattern(int x, int y) { return RGBQUAD{BYTE(x * 7), BYTE(y * 5), BYTE(x ^ y), BYTE(x + y)}; }

// A pf32bit bitmap holding the pattern.
void MakePattern(vcl::TBitmap& bitmap, int width, int height) {
  bitmap.SetPixelFormat(vcl::pf32bit);
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<RGBQUAD*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x) row[x] = Pattern(x, y);
  }
}

}  // namespace

TEST_F(FreeImageCapture, DibSectionAndDeviceBitmap) {
  vcl::TBitmap bitmap;
  MakePattern(bitmap, 9, 6);
  // The order matters: the second pass converts the same bitmap, and its alpha is lost from then
  // on.
  for (bool device : {false, true}) {
    SCOPED_TRACE(device ? "device-dependent" : "DIB section");
    if (device) bitmap.SetPixelFormat(vcl::pfDevice);
    TFIBitmapPtr image(FIBitmapFromHandle(bitmap.Handle()));
    ASSERT_NE(image, nullptr);
    // A DIB section keeps its alpha; the screen's format has none, so a
    // device-dependent bitmap comes at 24 bits and can never be saved
    // transparent.
    EXPECT_EQ(FI.FreeImage_GetBPP(image.get()), device ? 24u : 32u);
    EXPECT_EQ(FI.FreeImage_GetWidth(image.get()), 9u);
    EXPECT_EQ(FI.FreeImage_GetHeight(image.get()), 6u);
    for (int y = 0; y < 6; ++y) {
      const BYTE* row = FI.FreeImage_GetScanLine(image.get(), 5 - y);
      for (int x = 0; x < 9; ++x) {
        const RGBQUAD expected = Pattern(x, y);
        if (device) {
          const BYTE* pixel = row + 3 * x;
          ASSERT_TRUE(pixel[0] == expected.rgbBlue && pixel[1] == expected.rgbGreen && pixel[2] == expected.rgbRed)
              << x << "," << y;
        } else {
          const auto& pixel = reinterpret_cast<const RGBQUAD*>(row)[x];
          ASSERT_TRUE(gdi_testing::SameColor(pixel, expected)) << x << "," << y;
          ASSERT_EQ(pixel.rgbReserved, expected.rgbReserved);
        }
      }
    }
  }
}

TEST_F(FreeImageCapture, PaletteBitmapKeepsItsColourTable) {
  gdi_testing::DibInfo info = gdi_testing::MakeInfo(5, 3, 8);
  info.bmiHeader.biClrUsed = 3;  // a short table: FreeImage still has 256 entries
  info.bmiColors[0] = {10, 20, 30, 0};
  info.bmiColors[1] = {40, 50, 60, 0};
  info.bmiColors[2] = {70, 80, 90, 0};
  void* bits = nullptr;
  vcl::TBitmap bitmap;
  bitmap.SetHandle(CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0));
  ASSERT_NE(bits, nullptr);
  // A row of 5 one-byte pixels is padded to a multiple of 4, so 8 bytes, and 3 rows take 24. The
  // indices stay below 3, inside the short table, and the rows start with 0, 2 and 1, so a wrong
  // row cannot match.
  for (int i = 0; i < 3 * 8; ++i) static_cast<BYTE*>(bits)[i] = BYTE(i % 3);
  TFIBitmapPtr image(FIBitmapFromHandle(bitmap.Handle()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(FI.FreeImage_GetBPP(image.get()), 8u);
  EXPECT_EQ(FI.FreeImage_GetColorsUsed(image.get()), 256u);
  const BITMAPINFO* fiInfo = FI.FreeImage_GetInfo(image.get());
  EXPECT_EQ(fiInfo->bmiHeader.biClrUsed, 256u);
  EXPECT_EQ(fiInfo->bmiHeader.biClrImportant, 256u);
  const RGBQUAD* palette = fiInfo->bmiColors;
  EXPECT_TRUE(gdi_testing::SameColor(palette[2], info.bmiColors[2]));
  // Compares the 5 pixel bytes only; the 3 padding bytes are no part of the picture.
  EXPECT_EQ(std::memcmp(FI.FreeImage_GetScanLine(image.get(), 0), bits, 5), 0);
}

TEST_F(FreeImageCapture, BadHandlesGiveNoImage) {
  EXPECT_EQ(FIBitmapFromHandle(nullptr), nullptr);
  HBITMAP gone = CreateBitmap(2, 2, 1, 32, nullptr);
  // Leaves a handle that is not null but no longer names a bitmap, a different case from the one
  // above.
  DeleteObject(gone);
  EXPECT_EQ(FIBitmapFromHandle(gone), nullptr);
}

TEST_F(FreeImageCapture, RescaleBitmapExamples) {
  struct Case {
    int w, h, width, height;
    bool keep, dontResizeSmaller, rescaled;
    int expectedWidth, expectedHeight;
  };
  // With keep, the smaller side ratio scales both sides: 300 x 200 into 800 x 600 has ratios 2.667
  // and 3, giving 800 x 533.3, so 533. Without keep, each side takes its target and
  // dontResizeSmaller has no effect.
  const Case cases[] = {
      {400, 300, 400, 600, true, false, false, 400, 300},   // factor exactly 1
      {4000, 3000, 800, 800, true, false, true, 800, 600},  // factor 0.2
      {300, 200, 800, 600, true, true, false, 300, 200},    // not enlarged
      {300, 200, 800, 600, true, false, true, 800, 533},
      {300, 200, 800, 600, false, true, true, 800, 600},    // stretched to exactly the target
      {300, 200, 300, 200, false, false, false, 300, 200},  // already that size
      {300, 200, 0, 600, true, false, false, 300, 200},     // no target
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " into " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    vcl::TBitmap bitmap;
    bitmap.SetPixelFormat(vcl::pf32bit);
    bitmap.SetSize(c.w, c.h);
    // Taken before the call, so that a needless rebuild at the same size is noticed too.
    const HBITMAP before = bitmap.Handle();
    EXPECT_EQ(FIRescaleBitmap(bitmap, c.width, c.height, FILTER_BILINEAR, c.keep, c.dontResizeSmaller), c.rescaled);
    EXPECT_EQ(bitmap.Width(), c.expectedWidth);
    EXPECT_EQ(bitmap.Height(), c.expectedHeight);
    if (!c.rescaled) {
      EXPECT_EQ(bitmap.Handle(), before) << "untouched";
    }
  }
}

TEST_F(FreeImageCapture, RescaledPictureLandsInTheSameBitmap) {
  // A flat colour survives any filter: the new picture is that colour, alpha
  // included, the right way up (top half and bottom half differ). The pixels
  // are what they were, rescaled, and so is the alpha format that says what
  // they are: the imaging component's premultiplied pictures stay so.
  for (const auto alphaFormat : {vcl::afIgnored, vcl::afDefined, vcl::afPremultiplied}) {
    SCOPED_TRACE(alphaFormat);
    vcl::TBitmap bitmap;
    bitmap.SetPixelFormat(vcl::pf32bit);
    bitmap.SetSize(40, 40);
    for (int y = 0; y < 40; ++y) {
      auto* row = static_cast<RGBQUAD*>(bitmap.ScanLine(y));
      // Shrinking 40 rows to 10 averages 4 at a time. The colours change at row 20, a multiple of
      // 4, so no new row mixes the halves.
      for (int x = 0; x < 40; ++x) row[x] = y < 20 ? RGBQUAD{200, 100, 50, 255} : RGBQUAD{0, 0, 128, 128};
    }
    bitmap.SetAlphaFormat(alphaFormat);
    ASSERT_TRUE(FIRescaleBitmap(bitmap, 10, 10, FILTER_BOX, true, false));
    EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
    EXPECT_EQ(bitmap.AlphaFormat(), alphaFormat);
    const auto* top = static_cast<const RGBQUAD*>(bitmap.ScanLine(0));
    const auto* bottom = static_cast<const RGBQUAD*>(bitmap.ScanLine(9));
    EXPECT_EQ(top[5].rgbBlue, 200);
    EXPECT_EQ(top[5].rgbReserved, 255);
    EXPECT_EQ(bottom[5].rgbRed, 128);
    EXPECT_EQ(bottom[5].rgbReserved, 128);
  }
}

TEST_F(FreeImageCapture, RescaleWithoutFreeImageLeavesTheBitmap) {
  vcl::TBitmap bitmap;
  bitmap.SetSize(400, 300);
  UnloadFreeImageLibrary();
  EXPECT_FALSE(LoadFreeImageLibrary(u"libkorvane-no-such-freeimage.so.3"));
  // With the library loaded this would be a real rescale by 0.2, so false can't mean that there
  // was nothing to do.
  EXPECT_FALSE(FIRescaleBitmap(bitmap, 80, 60, FILTER_BOX, true, false));
  EXPECT_EQ(FIBitmapFromHandle(bitmap.Handle()), nullptr);
  EXPECT_EQ(bitmap.Width(), 400);
  // The tests that follow in this process need the library back.
  ASSERT_TRUE(LoadFreeImageLibrary());
}
