// Save dispatch: whichever back end loaded a picture and whichever engine
// writes it, the file holds the picture's own colours. Every file is read back
// by GraphicsMagick directly, so that no engine is checked against itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "library/KorvaneFormats.h"
#include "core/Korvane.h"
#include "freeimage/MagickDecoder.h"
#include "platform/GdiTestSupport.h"

using namespace Korvane;
using magick_testing::Decode;
using testing_support::Corpus;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

class SaveDispatch : public gdi_testing::GdiHandleCount {
 protected:
  ScratchDir scratch_;
};

const char* LoaderName(TLoaderKind loader) { return loader == lkFreeImage ? "FreeImage" : "imaging component"; }
const char* EngineName(TSaveEngine engine) { return engine == seFreeImage ? "FreeImage" : "imaging component"; }

void LoadWith(TLoaderKind loader, const std::filesystem::path& file, vcl::TBitmap& bitmap) {
  TLoadOptions options = DefaultLoadOptions();
  options.Loaders = {loader};
  TLoadResult result{};
  ClearLoadResult(result);
  ASSERT_TRUE(LoadImageEx(U16(file), bitmap, options, result));
  ASSERT_EQ(result.LoaderUsed, loader);
}

// How closely a colour must come back wherever its alpha is 16 or more.
constexpr int Tolerance = 2;

// The picture's straight colours as the back end decoded them, R, G, B, A.
// Decoders differ (FreeImage applies a file's gamma, the imaging component
// does not): the imaging component's are the file's own, as GraphicsMagick
// reads it; FreeImage's are in the bitmap, straight.
std::vector<std::array<unsigned char, 4>> LoadedColours(TLoaderKind loader, const std::filesystem::path& source,
                                                        vcl::TBitmap& bitmap) {
  if (loader == lkWIC) {
    const auto decoded = Decode(source);
    return decoded ? decoded->Pixels : std::vector<std::array<unsigned char, 4>>();
  }
  std::vector<std::array<unsigned char, 4>> pixels(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height());
  vcl::ReadPixels32(bitmap, pixels.data());
  for (auto& p : pixels) std::swap(p[0], p[2]);  // BGRA to RGBA
  return pixels;
}

}  // namespace

// A translucent picture (alpha from 0 to 255 over many colours) through every
// loading back end and engine, as PNG and TIFF: the alpha is kept exactly,
// and every colour whose alpha is 16 or more comes back.
TEST_F(SaveDispatch, TranslucentPictureKeepsItsColours) {
  const auto source = Corpus("png/pngsuite/basn6a08.png");
  for (const TLoaderKind loader : {lkFreeImage, lkWIC}) {
    vcl::TBitmap bitmap;
    LoadWith(loader, source, bitmap);
    const int width = bitmap.Width(), height = bitmap.Height();
    const auto colours = LoadedColours(loader, source, bitmap);
    ASSERT_EQ(colours.size(), static_cast<std::size_t>(width) * height);
    for (const TSaveEngine engine : {seFreeImage, seWIC}) {
      for (const auto& [format, name] : {std::pair{KVN_FIF_PNG, "saved.png"}, std::pair{KVN_FIF_TIFF, "saved.tif"}}) {
        SCOPED_TRACE(testing::Message() << "loaded by " << LoaderName(loader) << ", saved by " << EngineName(engine)
                                        << " as " << name);
        const auto file = scratch_ / name;
        ASSERT_TRUE(SaveImage(U16(file), bitmap, format, 0, engine, false));
        const auto saved = Decode(file);
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->Width, width);
        ASSERT_EQ(saved->Height, height);
        int failures = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const auto& want = colours[static_cast<std::size_t>(y) * width + x];
            const auto& got = saved->At(x, y);
            if (got[3] != want[3]) {
              ADD_FAILURE() << "alpha at " << x << "," << y << ": " << int{got[3]} << " for " << int{want[3]};
              ++failures;
            }
            if (want[3] < 16) continue;
            for (int c = 0; c < 3; ++c)
              if (std::abs(got[c] - want[c]) > Tolerance) {
                ADD_FAILURE() << "colour at " << x << "," << y << " (alpha " << int{want[3]} << "): " << int{got[0]}
                              << "," << int{got[1]} << "," << int{got[2]} << " for " << int{want[0]} << ","
                              << int{want[1]} << "," << int{want[2]};
                ++failures;
                break;
              }
            ASSERT_LT(failures, 5);
          }
      }
    }
    // The caller's bitmap is only read.
    EXPECT_EQ(bitmap.AlphaFormat(), vcl::afDefined);
  }
}

// FreeImage hands a picture of 24 bits or fewer over as a device-dependent
// bitmap whose fourth byte is 0, not alpha: each engine writes it opaque, in
// its own colours.
TEST_F(SaveDispatch, PictureWithoutAlphaIsWrittenOpaque) {
  vcl::TBitmap bitmap;
  LoadWith(lkFreeImage, KORVANE_SAMPLE, bitmap);
  ASSERT_EQ(bitmap.PixelFormat(), vcl::pfDevice);
  for (const TSaveEngine engine : {seFreeImage, seWIC}) {
    for (const auto& [format, name, tolerance] :
         {std::tuple{13, "sample.png", 0}, std::tuple{0, "sample.bmp", 0}, std::tuple{2, "sample.jpg", 6}}) {
      SCOPED_TRACE(testing::Message() << "saved by " << EngineName(engine) << " as " << name);
      const auto file = scratch_ / name;
      ASSERT_TRUE(SaveImage(U16(file), bitmap, format, 0, engine, false));
      const auto saved = Decode(file);
      ASSERT_TRUE(saved);
      ASSERT_EQ(saved->Width, 1024);
      const auto& pixel = saved->At(500, 400);
      EXPECT_NEAR(pixel[0], 147, tolerance);
      EXPECT_NEAR(pixel[1], 109, tolerance);
      EXPECT_NEAR(pixel[2], 101, tolerance);
      EXPECT_TRUE(std::all_of(saved->Pixels.begin(), saved->Pixels.end(), [](const auto& p) { return p[3] == 255; }));
    }
  }
}
