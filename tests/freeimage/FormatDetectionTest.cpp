// Format detection and format names against the real FreeImage.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "freeimage/FreeImageLoader.h"

using namespace FreeImageLoader;
using namespace FreeImage;
using testing_support::Corpus;
using testing_support::ScratchDir;
using testing_support::U16;

TEST(FormatDetection, CorpusFilesGetTheirCodes) {
  const std::pair<const char*, int> cases[] = {
      {"png/misc/vips-sample.png", FIF_PNG},
      {"jpeg/pillow-flower.jpg", FIF_JPEG},
      {"gif/pillow-hopper.gif", FIF_GIF},
      {"tiff/pillow-hopper_lzw.tif", FIF_TIFF},
      {"other/bmp/bmpsuite-g24.bmp", FIF_BMP},
      {"other/tga/vips-targa.tga", FIF_TARGA},
      {"other/psd/pillow-hopper.psd", FIF_PSD},
      {"other/webp/oiio-1.webp", FIF_WEBP},
      {"other/jxr/kimageformats-testcard_rgb8.jxr", FIF_JXR},
      {"other/pcx/kimageformats-rgb.pcx", FIF_PCX},
      {"other/hdr/vips-sample.hdr", FIF_HDR},
      {"other/exr/vips-sample.exr", FIF_EXR},
      {"other/jp2/vips-world.jp2", FIF_JP2},
      {"other/dds/oiio-dds_rgba8.dds", FIF_DDS},
      // Content says nothing; FreeImage knows the extension.
      {"other/pcd/pillow-hopper.pcd", FIF_PCD},
      {"other/iff/kimageformats-cat_ilbm.iff", FIF_LBM},
  };
  for (const auto& [file, code] : cases) EXPECT_EQ(FIGetFileType(U16(Corpus(file))), code) << file;
}

TEST(FormatDetection, IconsAndAnimatedCursorsAreRefusedByName) {
  ScratchDir dir;
  const auto icon = testing_support::ReadFile(Corpus("other/ico/pillow-hopper.ico"));
  const auto cursor = testing_support::ReadFile(Corpus("other/ani/gdkpixbuf-test-animation.ani"));
  for (const char* name : {"photo.ico", "PHOTO.ICO", "photo.Ico"}) {
    testing_support::WriteFile(dir / name, icon.data(), icon.size());
    EXPECT_EQ(FIGetFileType(U16(dir / name)), -1) << name;
  }
  testing_support::WriteFile(dir / "cursor.ani", cursor.data(), cursor.size());
  EXPECT_EQ(FIGetFileType(U16(dir / "cursor.ani")), -1);
  // The same icon under another name is an icon to FreeImage.
  testing_support::WriteFile(dir / "photo.bin", icon.data(), icon.size());
  EXPECT_EQ(FIGetFileType(U16(dir / "photo.bin")), FIF_ICO);
  // Only the ASCII letters are upper-cased for the refusal: a dotless i is
  // not an i, so FreeImage is asked (and knows no such extension).
  testing_support::WriteFile(dir / "photo.\xC4\xB1" "co", icon.data(), icon.size());
  EXPECT_EQ(FIGetFileType(U16(dir / "photo.\xC4\xB1" "co")), FIF_ICO);
}

TEST(FormatDetection, CameraRawFilesBelongToLibRaw) {
  for (const char* file : {"raw/canon_550d_linear_colorchart.dng", "raw/kodak_c330_headerless.raw",
                           "raw/nikon_coolscan_iv_ed_scanner.nef"})
    EXPECT_EQ(FIGetFileType(U16(Corpus(file))), -1) << file;
  // By name alone, too.
  EXPECT_EQ(FIGetFileType(u"/no/such/folder/photo.nef"), -1);
}

TEST(FormatDetection, ExtensionFallbackAndFolderDots) {
  ScratchDir dir;
  const char junk[] = "nothing any decoder knows";
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"picture.targa", FIF_TARGA},
      {"picture.TGA", FIF_TARGA},
      {"picture.xyz", -1},
      {"pics.tga/photo", -1},  // the dot lies in the folder name
      {"noextension", -1},
  };
  std::filesystem::create_directories(dir / "pics.tga");
  for (const auto& c : cases) {
    testing_support::WriteFile(dir / c.name, junk, sizeof junk);
    EXPECT_EQ(FIGetFileType(U16(dir / c.name)), c.code) << c.name;
  }
  // A real picture in a dotted folder without an extension: content
  // decides. A BMP on Windows, whose FreeImage has no PNG codec.
#ifdef _WIN32
  const auto picture = testing_support::ReadFile(Corpus("other/bmp/bmpsuite-g24.bmp"));
  constexpr int pictureFormat = FIF_BMP;
#else
  const auto picture = testing_support::ReadFile(Corpus("png/misc/vips-sample.png"));
  constexpr int pictureFormat = FIF_PNG;
#endif
  testing_support::WriteFile(dir / "pics.tga/png", picture.data(), picture.size());
  EXPECT_EQ(FIGetFileType(U16(dir / "pics.tga/png")), pictureFormat);
  // A file that does not exist falls back to its name.
  EXPECT_EQ(FIGetFileType(U16(dir / "missing.png")), FIF_PNG);
  EXPECT_EQ(FIGetFileType(U16(dir / "missing.wbmp")), FIF_WBMP);
}

TEST(FormatDetection, IllFormedNamesNeverCrash) {
  const std::u16string name{u'/', u't', u'm', u'p', u'/', char16_t(0xD800), u'.', u'p', u'n', u'g'};
  EXPECT_EQ(FIGetFileType(name), FIF_PNG);  // unknown file, known extension
  EXPECT_EQ(FIGetFileType(u""), -1);
}

TEST(FormatNames, CodesCallersKnowAndTheUnknown) {
  const std::pair<int, const char16_t*> names[] = {
      {0, u"Windows or OS/2 Bitmap"}, {2, u"JPEG - JFIF Compliant"}, {13, u"Portable Network Graphics"},
      {34, u"RAW camera image"},      {36, u"JPEG JXR Image"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(FIFormatName(code), name) << code;
  for (int code : {-1, 37, -100, 1000}) EXPECT_EQ(FIFormatName(code), u"Unknown picture format") << code;
}
