// FreeImage and the imaging component both read TIFF through the one libtiff
// of the process; neither may leave the other's message handlers behind.
#include <gtest/gtest.h>

#include <thread>

#include <tiffio.h>

#include "StderrCapture.h"
#include "TestSupport.h"
#include "freeimage/FreeImageLoader.h"
#include "platform/GdiTestSupport.h"
#include "vcl/WICImage.h"
#include "win32/com.h"

using namespace FreeImageLoader;
using testing_support::Corpus;
using testing_support::U16;

namespace {

class SharedLibTiff : public gdi_testing::GdiHandleCount {};

// libtiff complains about the unknown tags of this file while FreeImage
// reads it.
bool LoadNoisyTiff() {
  vcl::TBitmap bitmap;
  int width = 0, height = 0, format = 0, depth = 0;
  return FILoadImage(U16(Corpus("tiff/pillow-hopper_lzw.tif")), bitmap, 0, 0, FreeImage::FILTER_BOX, width, height,
                     true, false, format, depth, 0) &&
         width == 128;
}

}  // namespace

TEST_F(SharedLibTiff, FreeImageReadsTiffAfterTheImagingComponent) {
  ASSERT_GE(CoInitialize(nullptr), 0);
  const testing_support::ScratchDir scratch;
  const auto freeImageStillReads = [] {
    EXPECT_TRUE(LoadNoisyTiff());
    bool other = false;
    std::thread([&other] { other = LoadNoisyTiff(); }).join();
    EXPECT_TRUE(other) << "on a thread that never used the imaging component";
  };
  {
    SCOPED_TRACE("after a TIFF decode");
    vcl::TWICImage image;
    image.LoadFromFile(U16(Corpus("tiff/pillow-hopper_lzw.tif")));
    EXPECT_EQ(image.Width(), 128);
    freeImageStillReads();
  }
  {
    SCOPED_TRACE("after a TIFF encode");
    vcl::TBitmap bitmap;
    bitmap.SetPixelFormat(vcl::pf24bit);
    bitmap.SetSize(4, 4);
    vcl::TWICImage image;
    image.Assign(bitmap);
    image.SetImageFormat(vcl::wifTiff);
    image.SaveToFile(U16(scratch / "out.tif"));
    freeImageStillReads();
  }
  CoUninitialize();
}

// libtiff prints its warnings to standard error unless its handlers say
// otherwise; while FreeImage is bound they are silent, and the unload gives
// libtiff its own handlers back.
TEST(FreeImageTiffMessages, NoneWhileTheBackEndIsBound) {
  {
    testing_support::StderrCapture capture;
    EXPECT_TRUE(LoadNoisyTiff());
    EXPECT_EQ(capture.Text(), "");
  }
  const auto warningHandler = [] {
    const TIFFErrorHandler current = TIFFSetWarningHandler(nullptr);
    TIFFSetWarningHandler(current);
    return current;
  };
  ASSERT_TRUE(UnloadFreeImageLibrary());
  EXPECT_NE(warningHandler(), nullptr);
  ASSERT_TRUE(LoadFreeImageLibrary());
  EXPECT_EQ(warningHandler(), nullptr);
}
