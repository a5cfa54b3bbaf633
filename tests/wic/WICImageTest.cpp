// The image class: taking a bitmap for saving (straight, premultiplied or
// opaque by its alpha format), saving in each container, and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "WICTestSupport.h"
#include "vcl/Graphics.h"
#include "vcl/WICImage.h"
#include "wic/WICImageLoader.h"

using testing_support::ScratchDir;
using testing_support::U16;
using wic_testing::Bgra;
using wic_testing::PixelAt;

namespace {

// A 3 x 2 bitmap: white at alpha 128, (200, 100, 50) at alpha 0, an opaque
// colour, and three more opaque pixels.
void FillBitmap(vcl::TBitmap& bitmap, vcl::TAlphaFormat alpha) {
  bitmap.SetPixelFormat(vcl::pf32bit);
  bitmap.SetSize(3, 2);
  const Bgra top[3] = {{255, 255, 255, 128}, {50, 100, 200, 0}, {10, 20, 30, 255}};
  const Bgra bottom[3] = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}};
  std::memcpy(bitmap.ScanLine(0), top, sizeof top);
  std::memcpy(bitmap.ScanLine(1), bottom, sizeof bottom);
  bitmap.SetAlphaFormat(alpha);
}

std::vector<Bgra> Pixels(IWICBitmap* picture, const GUID& format) {
  EXPECT_NE(picture, nullptr);
  ComPtr<IWICBitmapSource> converted;
  EXPECT_EQ(WICConvertBitmapSource(format, picture, converted.ReleaseAndGetAddressOf()), S_OK);
  std::vector<Bgra> pixels(6);
  EXPECT_EQ(converted->CopyPixels(nullptr, 12, 24, reinterpret_cast<BYTE*>(pixels.data())), S_OK);
  return pixels;
}

GUID PixelFormat(IWICBitmap* picture) {
  GUID format = GUID_NULL;
  picture->GetPixelFormat(&format);
  return format;
}

}  // namespace

TEST(WICImage, AssignTakesItsOwnCopyAsTheAlphaFormatSays) {
  vcl::TWICImage image;
  image.SetImageFormat(vcl::wifPng);
  vcl::TBitmap bitmap;

  // Straight alpha stays straight: the encoders want it so, and every faint
  // pixel keeps its colour.
  FillBitmap(bitmap, vcl::afDefined);
  image.Assign(bitmap);
  EXPECT_EQ(image.ImageFormat(), vcl::wifBmp);
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 2);
  EXPECT_TRUE(IsEqualGUID(PixelFormat(image.Handle()), GUID_WICPixelFormat32bppBGRA));
  auto pixels = Pixels(image.Handle(), GUID_WICPixelFormat32bppBGRA);
  EXPECT_EQ(pixels[0], (Bgra{255, 255, 255, 128}));
  EXPECT_EQ(pixels[1], (Bgra{50, 100, 200, 0}));
  EXPECT_EQ(pixels[2], (Bgra{10, 20, 30, 255}));
  EXPECT_EQ(pixels[5], (Bgra{7, 8, 9, 255}));
  EXPECT_EQ(Pixels(image.Handle(), GUID_WICPixelFormat32bppPBGRA)[0], (Bgra{128, 128, 128, 128}));

  // The copy is the image's own: the bitmap may change or go.
  std::memset(bitmap.ScanLine(1), 0, 12);
  bitmap.Assign(nullptr);
  EXPECT_EQ(Pixels(image.Handle(), GUID_WICPixelFormat32bppBGRA)[5], (Bgra{7, 8, 9, 255}));

  FillBitmap(bitmap, vcl::afPremultiplied);
  image.Assign(bitmap);
  EXPECT_TRUE(IsEqualGUID(PixelFormat(image.Handle()), GUID_WICPixelFormat32bppPBGRA));
  pixels = Pixels(image.Handle(), GUID_WICPixelFormat32bppPBGRA);
  EXPECT_EQ(pixels[0], (Bgra{255, 255, 255, 128}));  // taken as it is
  EXPECT_EQ(pixels[1], (Bgra{50, 100, 200, 0}));

  FillBitmap(bitmap, vcl::afIgnored);
  image.Assign(bitmap);
  EXPECT_TRUE(IsEqualGUID(PixelFormat(image.Handle()), GUID_WICPixelFormat32bppBGR));
  pixels = Pixels(image.Handle(), GUID_WICPixelFormat32bppBGRA);
  EXPECT_EQ(pixels[1], (Bgra{50, 100, 200, 255}));  // alpha plays no part

  image.Assign(vcl::TBitmap());
  EXPECT_TRUE(image.Empty());
  vcl::TBitmap target;
  FillBitmap(target, vcl::afIgnored);
  target.Assign(image);
  EXPECT_TRUE(target.Empty());
}

// A bitmap that is not a 32-bit DIB section has no alpha, whatever its alpha
// format says: a device-dependent bitmap's fourth byte is 0, and a picture
// taken with it as alpha would be fully transparent.
TEST(WICImage, BitmapWithoutAlphaChannelIsTakenOpaque) {
  const Bgra colours[3] = {{50, 100, 200, 0}, {10, 20, 30, 0}, {255, 255, 255, 0}};
  const auto fill = [&](vcl::TBitmap& bitmap) {
    bitmap.SetPixelFormat(vcl::pf32bit);
    bitmap.SetSize(3, 1);
    std::memcpy(bitmap.ScanLine(0), colours, sizeof colours);
  };
  for (const auto pixelFormat : {vcl::pfDevice, vcl::pf24bit}) {
    for (const auto alpha : {vcl::afDefined, vcl::afPremultiplied}) {
      SCOPED_TRACE(testing::Message() << "pixel format " << pixelFormat << ", alpha format " << alpha);
      vcl::TBitmap bitmap;
      fill(bitmap);
      bitmap.SetPixelFormat(pixelFormat);
      bitmap.SetAlphaFormat(alpha);
      ASSERT_EQ(bitmap.PixelFormat(), pixelFormat);
      vcl::TWICImage image;
      image.Assign(bitmap);
      EXPECT_TRUE(IsEqualGUID(PixelFormat(image.Handle()), GUID_WICPixelFormat32bppBGR));
      ComPtr<IWICBitmapSource> converted;
      ASSERT_EQ(
          WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, image.Handle(), converted.ReleaseAndGetAddressOf()),
          S_OK);
      Bgra pixels[3];
      ASSERT_EQ(converted->CopyPixels(nullptr, 12, 12, reinterpret_cast<BYTE*>(pixels)), S_OK);
      for (int x = 0; x < 3; ++x) EXPECT_EQ(pixels[x], (Bgra{colours[x].b, colours[x].g, colours[x].r, 255})) << x;
    }
  }
}

// Each container the saving dispatch selects writes a file of that kind,
// which decodes again to the bitmap's picture.
TEST(WICImage, SavesEachContainerAndReplacesTheFile) {
  ScratchDir dir;
  vcl::TBitmap bitmap;
  FillBitmap(bitmap, vcl::afDefined);
  const struct {
    vcl::TWICImageFormat format;
    const char* name;
    int bits;
  } cases[] = {{vcl::wifBmp, "a.bmp", 32},
               {vcl::wifPng, "a.png", 32},
               {vcl::wifJpeg, "a.jpg", 24},
               {vcl::wifTiff, "a.tif", 32},
               {vcl::wifGif, "a.gif", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    testing_support::WriteFile(path, "previous contents that are longer than nothing", 47);
    {
      vcl::TWICImage image;
      image.Assign(bitmap);
      image.SetImageFormat(c.format);
      image.SaveToFile(U16(path));
    }
    vcl::TBitmap decoded;
    int width = 0, height = 0, bits = 0;
    auto format = static_cast<vcl::TWICImageFormat>(0xEE);
    ASSERT_TRUE(WICImageLoader::WICLoadImage(U16(path), decoded, width, height, bits, format));
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(bits, c.bits);
    if (c.format == vcl::wifJpeg) continue;  // lossy
    EXPECT_EQ(PixelAt(decoded, 1, 0).a, 0);
    EXPECT_EQ(PixelAt(decoded, 2, 0), (Bgra{10, 20, 30, 255}));
    EXPECT_EQ(PixelAt(decoded, 1, 1), (Bgra{4, 5, 6, 255}));
    if (c.format != vcl::wifGif) {
      EXPECT_EQ(PixelAt(decoded, 0, 0), (Bgra{255, 255, 255, 128}));  // decoded straight
    }
  }
}

TEST(WICImage, FailuresRaiseWithAMessageAndLeaveFilesAlone) {
  ScratchDir dir;
  vcl::TWICImage image;
  EXPECT_THROW(image.SaveToFile(U16(dir / "empty.png")), vcl::Exception);
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));

  vcl::TBitmap bitmap;
  FillBitmap(bitmap, vcl::afIgnored);
  image.Assign(bitmap);
  EXPECT_THROW(image.SaveToFile(U16(dir / "no-folder" / "a.bmp")), vcl::Exception);
  try {
    image.SaveToFile(U16(dir.path()));
    ADD_FAILURE() << "saved over a folder";
  } catch (const vcl::Exception& e) {
    EXPECT_FALSE(e.Message().empty());
  }

  // No encoder for the container: an existing file keeps its contents.
  testing_support::WriteFile(dir / "kept.jxr", "kept", 4);
  image.SetImageFormat(vcl::wifWMPhoto);
  EXPECT_THROW(image.SaveToFile(U16(dir / "kept.jxr")), vcl::Exception);
  image.SetImageFormat(vcl::wifOther);
  EXPECT_THROW(image.SaveToFile(U16(dir / "kept.jxr")), vcl::Exception);
  const auto kept = testing_support::ReadFile(dir / "kept.jxr");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");

#ifndef _WIN32
  // A full disk: the old file stays whole, and no temporary file is left.
  // (A file-size limit makes one; Windows has none to set.)
  vcl::TWICImage photo;
  photo.LoadFromFile(U16(testing_support::Corpus("jpeg/pillow-flower.jpg")));
  for (const auto format : {vcl::wifBmp, vcl::wifPng, vcl::wifTiff}) {
    photo.SetImageFormat(format);
    const testing_support::FileSizeLimit full(4096);
    EXPECT_THROW(photo.SaveToFile(U16(dir / "kept.jxr")), vcl::Exception);
  }
  EXPECT_EQ(testing_support::ReadFile(dir / "kept.jxr"), kept);
  EXPECT_EQ(testing_support::Listing(dir.path()), std::vector<std::string>{"kept.jxr"});
#endif

  // A failed load leaves the image empty.
  image.Assign(bitmap);
  EXPECT_THROW(image.LoadFromFile(U16(testing_support::Corpus("other/jxr/filetype-fixture.jxr"))), vcl::Exception);
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(image.Width(), 0);
}
