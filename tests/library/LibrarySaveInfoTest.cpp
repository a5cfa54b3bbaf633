// KVN_ImageInfo, KVN_SaveImage and KVN_FILoadRescaleSave through the built
// shared library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LibraryTestSupport.h"
#include "vcl/SysUtils.h"

using namespace library_testing;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

const char* const Png = "png/misc/libpng-rgb-alpha-8-sRGB.png";
const char* const Jpeg = "jpeg/pillow-flower.jpg";

class LibrarySaveInfo : public NoResourcesLeft {};

std::string Magic(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(4, bytes.size()));
}

HBITMAP LoadPng() { return KVN_LoadImage(U16(testing_support::Corpus(Png)).c_str()); }

}  // namespace

TEST_F(LibrarySaveInfo, EngineNumbersAndTheCallersHandle) {
  ScratchDir dir;
  HBITMAP bitmap = LoadPng();
  ASSERT_NE(bitmap, nullptr);
  // Format 1 (icon): FreeImage writes an icon, the imaging component a BMP.
  const struct {
    int32_t engine;
    const char* magic;
  } cases[] = {{0, "\0\0\1\0"}, {1, "\0\0\1\0"}, {3, "\0\0\1\0"}, {-5, "\0\0\1\0"}, {2, "BM"}};
  for (const auto& c : cases) {
    const auto file = dir / ("saved" + std::to_string(c.engine) + ".png");
    EXPECT_EQ(KVN_SaveImage(U16(file).c_str(), bitmap, 1, 0, c.engine, 0), -1) << c.engine;
    EXPECT_EQ(Magic(file).substr(0, std::string_view(c.magic, c.engine == 2 ? 2 : 4).size()),
              std::string(c.magic, c.engine == 2 ? 2 : 4))
        << c.engine;
    BITMAP description{};
    EXPECT_NE(GetObjectW(bitmap, sizeof description, &description), 0) << "the caller's handle survives";
  }
  EXPECT_NE(DeleteObject(bitmap), 0);
}

TEST_F(LibrarySaveInfo, ImagingEngineIgnoresFlagsAndExtension) {
  ScratchDir dir;
  HBITMAP bitmap = LoadPng();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(KVN_SaveImage(U16(dir / "a.jxr").c_str(), bitmap, KVN_FIF_JXR, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), -1);
  ASSERT_EQ(KVN_SaveImage(U16(dir / "b.gif").c_str(), bitmap, KVN_FIF_JXR, 0x7FFF, KVN_ENGINE_WIC, -1), -1);
  EXPECT_EQ(Magic(dir / "a.jxr").substr(0, 2), "BM");
  EXPECT_EQ(ReadFile(dir / "a.jxr"), ReadFile(dir / "b.gif"));
  // PNG through the imaging component is a PNG.
  ASSERT_EQ(KVN_SaveImage(U16(dir / "c.bmp").c_str(), bitmap, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), -1);
  EXPECT_EQ(Magic(dir / "c.bmp"), "\x89PNG");
  DeleteObject(bitmap);
}

TEST_F(LibrarySaveInfo, SaveFailures) {
  ScratchDir dir;
  HBITMAP bitmap = LoadPng();
  ASSERT_NE(bitmap, nullptr);
  // No format: FreeImage writes nothing.
  EXPECT_EQ(KVN_SaveImage(U16(dir / "none.png").c_str(), bitmap, -1, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
  // A folder that does not exist, through either engine.
  EXPECT_EQ(KVN_SaveImage(U16(dir / "missing/x.png").c_str(), bitmap, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  EXPECT_EQ(KVN_SaveImage(U16(dir / "missing/x.bmp").c_str(), bitmap, KVN_FIF_BMP, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), 0);
  // The handle survived all of it.
  EXPECT_NE(DeleteObject(bitmap), 0);
  // A deleted or unknown handle gives 0 and writes nothing.
  EXPECT_EQ(KVN_SaveImage(U16(dir / "gone.png").c_str(), bitmap, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  EXPECT_EQ(KVN_SaveImage(U16(dir / "gone.bmp").c_str(), bitmap, KVN_FIF_BMP, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), 0);
  EXPECT_EQ(KVN_SaveImage(U16(dir / "null.png").c_str(), nullptr, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "null.png"));
}

TEST_F(LibrarySaveInfo, FullDiskFailsAndKeepsTheOldFile) {
  // FreeImage's own file output reported success with a truncated file, and
  // the imaging component's left one behind.
  ScratchDir dir;
  HBITMAP bitmap = KVN_LoadImage(U16(testing_support::Corpus(Jpeg)).c_str());
  ASSERT_NE(bitmap, nullptr);
  const auto kept = dir / "kept.png";
  testing_support::WriteFile(kept, "previous", 8);
  const auto source = U16(testing_support::Corpus(Jpeg));
  {
    const testing_support::FileSizeLimit full(4096);
    const struct {
      int32_t format, engine;
    } saves[] = {{13, 1}, {18, 1}, {13, 2}, {0, 2}};
    for (const auto& save : saves) {
      EXPECT_EQ(KVN_SaveImage(U16(kept).c_str(), bitmap, save.format, 0, save.engine, 0), 0)
          << save.format << " through " << save.engine;
      EXPECT_EQ(KVN_SaveImage(U16(dir / "new.img").c_str(), bitmap, save.format, 0, save.engine, 0), 0);
    }
    for (const int32_t format : {13, 18, 25, 17})
      EXPECT_EQ(KVN_FILoadRescaleSave(source.c_str(), U16(kept).c_str(), format, 0, 0, 0, 5, 1, 1, 0), 0) << format;
  }
  DeleteObject(bitmap);
  EXPECT_EQ(testing_support::ReadFile(kept), (std::vector<unsigned char>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(testing_support::Listing(dir.path()), std::vector<std::string>{"kept.png"});
}

TEST_F(LibrarySaveInfo, NamesThatAreNoFilesFailAtOnce) {
  // A FIFO held the header query and the conversion (as source, or as
  // destination once its buffer was full) for ever, and stays a FIFO.
  ScratchDir dir;
  const auto pipe = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  int32_t format = 99, width = 99, height = 99, depth = 99;
  EXPECT_EQ(KVN_ImageInfo(U16(pipe).c_str(), &format, &width, &height, &depth), 0);
  EXPECT_EQ(format, -1);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(KVN_ImageInfo(U16(dir.path()).c_str(), &format, &width, &height, &depth), 0);
  const auto source = U16(testing_support::Corpus(Jpeg));
  EXPECT_EQ(KVN_FILoadRescaleSave(U16(pipe).c_str(), U16(dir / "out.png").c_str(), KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  EXPECT_EQ(KVN_FILoadRescaleSave(source.c_str(), U16(pipe).c_str(), KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  HBITMAP bitmap = LoadPng();
  ASSERT_NE(bitmap, nullptr);
  for (const int32_t engine : {1, 2}) EXPECT_EQ(KVN_SaveImage(U16(pipe).c_str(), bitmap, 13, KVN_FIF_BMP, engine, 0), 0);
  DeleteObject(bitmap);
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(testing_support::Listing(dir.path()), std::vector<std::string>{"pipe.png"});
}

TEST_F(LibrarySaveInfo, ImageInfo) {
  ScratchDir dir;
  struct Case {
    std::filesystem::path file;
    int32_t ok, format, width, height, depth;
  };
  const char junk[] = "not an image";
  testing_support::WriteFile(dir / "junk.dat", junk, sizeof junk);
  const Case cases[] = {
      {testing_support::Corpus("raw/canon_550d_linear_colorchart_orient6.dng"), -1, 34, 1156, 1734, 0},
      {testing_support::Corpus(Png), -1, 13, 256, 256, 32},
      {testing_support::Corpus(Jpeg), -1, 2, 480, 360, 24},
      // FreeImage refuses icons by name; the imaging component answers.
      {testing_support::Corpus("other/ico/pillow-hopper.ico"), -1, -1, 0, 0, 0},
      {dir / "junk.dat", 0, -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t format = 99, width = 99, height = 99, depth = 99;
    EXPECT_EQ(KVN_ImageInfo(U16(c.file).c_str(), &format, &width, &height, &depth), c.ok) << c.file;
    EXPECT_EQ(format, c.format) << c.file;
    if (c.width != 0 || !c.ok) {
      EXPECT_EQ(width, c.width) << c.file;
      EXPECT_EQ(height, c.height) << c.file;
      EXPECT_EQ(depth, c.depth) << c.file;
    } else {
      EXPECT_GT(width, 0) << c.file;
      EXPECT_GT(depth, 0) << c.file;
    }
  }
  int32_t value = 0;
  EXPECT_EQ(KVN_ImageInfo(U16(testing_support::Corpus(Png)).c_str(), nullptr, &value, &value, &value), 0);
}

TEST_F(LibrarySaveInfo, LoadRescaleSave) {
  ScratchDir dir;
  const auto source = U16(testing_support::Corpus(Jpeg));  // 480 x 360
  int32_t format = 0, width = 0, height = 0, depth = 0;

  // Width 0 only converts.
  ASSERT_EQ(KVN_FILoadRescaleSave(source.c_str(), U16(dir / "same.png").c_str(), KVN_FIF_PNG, 0, 0, 100, 5, 1, 1, 0),
            -1);
  ASSERT_EQ(KVN_ImageInfo(U16(dir / "same.png").c_str(), &format, &width, &height, &depth), -1);
  EXPECT_EQ(format, KVN_FIF_PNG);
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 360);

  // Keep aspect ratio: any non-zero value is true.
  for (const BOOL keep : {1, 2, -1}) {
    const auto out = dir / ("keep" + std::to_string(keep) + ".png");
    ASSERT_EQ(KVN_FILoadRescaleSave(source.c_str(), U16(out).c_str(), KVN_FIF_PNG, 0, 100, 100, 5, keep, 1, 0), -1);
    ASSERT_EQ(KVN_ImageInfo(U16(out).c_str(), &format, &width, &height, &depth), -1);
    EXPECT_EQ(width, 100) << keep;
    EXPECT_EQ(height, 75) << keep;
  }
  ASSERT_EQ(
      KVN_FILoadRescaleSave(source.c_str(), U16(dir / "stretch.png").c_str(), KVN_FIF_PNG, 0, 100, 100, 5, 0, 1, 0),
      -1);
  ASSERT_EQ(KVN_ImageInfo(U16(dir / "stretch.png").c_str(), &format, &width, &height, &depth), -1);
  EXPECT_EQ(height, 100);

  // Failures: no such source, an undecodable one.
  EXPECT_EQ(KVN_FILoadRescaleSave(u"/no/such.jpg", U16(dir / "x.png").c_str(), KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  EXPECT_EQ(KVN_FILoadRescaleSave(nullptr, nullptr, KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

namespace {

std::string Utf8(const WCHAR* text) { return vcl::UTF8Encode(vcl::PChar16(text)); }

TImageInfoEx InfoEx(const std::string& relative, BOOL* answered = nullptr) {
  TImageInfoEx info{};
  info.Size = sizeof info;
  const BOOL result = KVN_ImageInfoEx(U16(testing_support::Corpus(relative)).c_str(), &info);
  if (answered != nullptr) *answered = result;
  return info;
}

}  // namespace

TEST_F(LibrarySaveInfo, ImageInfoExDetails) {
  const struct {
    const char* file;
    int32_t format, width, height, orientation, pages;
    bool icc;
    const char* iccDescription;  // prefix
    const char* make;
    const char* model;
    int32_t rawDepth;
  } cases[] = {
      // A v4 profile ('mluc') and a v2 one ('desc').
      {"jpeg/orientation/vips-orient1.jpg", KVN_FIF_JPEG, 308, 410, 1, 1, true, "sRGB IEC61966-2-1 black scaled", "", "", 0},
      {"jpeg/orientation/vips-orient6.jpg", KVN_FIF_JPEG, 308, 231, 6, 1, true, "sRGB IEC61966-2-1 black scaled", "", "", 0},
      {"jpeg/orientation/vips-orient8.jpg", KVN_FIF_JPEG, 308, 231, 8, 1, true, "", "", "", 0},
      {"jpeg/lomiri-Painting-Colors_6000x4000.jpg", KVN_FIF_JPEG, 6000, 4000, 1, 1, true, "sRGB-elle-V2-srgbtrc.icc", "", "", 0},
      // 42 frames, but FreeImage reads WebP as one picture and the imaging
      // component not at all: nothing tells more.
      {"other/webp/pillow-iss634.webp", KVN_FIF_WEBP, 0, 0, 0, 1, false, "", "", "", 0},
      {"jpeg/pillow-flower.jpg", KVN_FIF_JPEG, 0, 0, 1, 1, false, "", "", "", 0},
      {"tiff/pillow-multipage.tiff", KVN_FIF_TIFF, 10, 10, 0, 3, false, "", "", "", 0},
      {"gif/oiio-gif_animation.gif", KVN_FIF_GIF, 0, 0, 0, 3, false, "", "", "", 0},
      {"raw/canon_550d_linear_colorchart_orient6.dng", KVN_FIF_RAW, 1156, 1734, 6, 1, false, "", "Canon",
       "EOS Kiss X4", 14},
      {"raw/nikon_coolscan_iv_ed_scanner.nef", KVN_FIF_RAW, 0, 0, 1, 1, false, "", "Nikon", "COOLSCAN IV ED", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    BOOL answered = 0;
    const TImageInfoEx info = InfoEx(c.file, &answered);
    EXPECT_EQ(answered, -1);
    EXPECT_EQ(info.Size, sizeof info);
    EXPECT_EQ(info.ImageFormat, c.format);
    if (c.width != 0) {
      EXPECT_EQ(info.Width, c.width);
      EXPECT_EQ(info.Height, c.height);
    }
    EXPECT_EQ(info.Orientation, c.orientation);
    EXPECT_EQ(info.Pages, c.pages);
    EXPECT_EQ(info.HasICCProfile, c.icc ? -1 : 0);
    EXPECT_EQ(Utf8(info.ICCDescription).rfind(c.iccDescription, 0), 0u) << Utf8(info.ICCDescription);
    EXPECT_EQ(Utf8(info.CameraMake), c.make);
    EXPECT_EQ(Utf8(info.CameraModel), c.model);
    EXPECT_EQ(info.RawBitDepth, c.rawDepth);
  }
}

TEST_F(LibrarySaveInfo, ImageInfoExFailures) {
  // A record smaller than this version's is refused untouched.
  TImageInfoEx info{};
  info.Size = sizeof info - 1;
  info.Width = 77;
  const auto name = U16(testing_support::Corpus(Jpeg));
  EXPECT_EQ(KVN_ImageInfoEx(name.c_str(), &info), 0);
  EXPECT_EQ(info.Width, 77);
  EXPECT_EQ(KVN_ImageInfoEx(name.c_str(), nullptr), 0);
  // A larger one (a later version's) is taken; what lies past it stays.
  struct {
    TImageInfoEx info;
    int32_t later;
  } longer{};
  longer.info.Size = sizeof longer;
  longer.later = 1234;
  EXPECT_EQ(KVN_ImageInfoEx(name.c_str(), &longer.info), -1);
  EXPECT_EQ(longer.info.Size, sizeof longer);
  EXPECT_GT(longer.info.Width, 0);
  EXPECT_EQ(longer.later, 1234);
  // No picture: format -1, sizes 0, as KVN_ImageInfo.
  ScratchDir dir;
  testing_support::WriteFile(dir / "text.bin", "not a picture", 13);
  info = {};
  info.Size = sizeof info;
  EXPECT_EQ(KVN_ImageInfoEx(U16(dir / "text.bin").c_str(), &info), 0);
  EXPECT_EQ(info.ImageFormat, -1);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(info.HasICCProfile, 0);
}
