// KVN_ImageInfo, KVN_SaveImage and KVN_FILoadRescaleSave through the built
// shared library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LibraryTestSupport.h"
#include "vcl/SysUtils.h"
#include "win32/kernel.h"

using namespace library_testing;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

// Relative names that Corpus() resolves. Tests lean on what these two pictures hold: this one is
// 256 x 256 at 32 bits with fully transparent and fully opaque pixels, while Jpeg is 480 x 360 at
// 24 bits, from which the expected scaled sizes are worked out.
const char* const Png = "png/misc/libpng-rgb-alpha-8-sRGB.png";
const char* const Jpeg = "jpeg/pillow-flower.jpg";

class LibrarySaveInfo : public NoResourcesLeft {};

// The string is built from an iterator range, so zero bytes inside a signature are kept. The
// minimum stops the range at the end of a file shorter than four bytes; an empty file gives an
// empty string.
std::string Magic(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(4, bytes.size()));
}

// The caller owns the handle and has to pass it to DeleteObject.
HBITMAP LoadPng() { return KVN_LoadImage(U16(testing_support::Corpus(Png)).c_str()); }

}  // namespace

// Of the engine numbers tried, just 2 selects the imaging component. The values 0, 3 and -5 behave
// like 1, so an unknown number falls back to FreeImage instead of failing. Success is -1 here and
// in the other calls, not 1.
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
    // A name per engine, so the signature read below comes from this save and not from an earlier
    // pass.
    const auto file = dir / ("saved" + std::to_string(c.engine) + ".png");
    EXPECT_EQ(KVN_SaveImage(U16(file).c_str(), bitmap, 1, 0, c.engine, 0), -1) << c.engine;
    // The lengths are given explicitly because the icon signature begins with a zero byte and
    // would otherwise count as an empty string. A BMP is compared over two bytes only, as its file
    // size follows "BM".
    EXPECT_EQ(Magic(file).substr(0, std::string_view(c.magic, c.engine == 2 ? 2 : 4).size()),
              std::string(c.magic, c.engine == 2 ? 2 : 4))
        << c.engine;
    BITMAP description{};
    // GetObjectW fails on a deleted handle. Asking after each save shows which engine freed the
    // bitmap, if one did.
    EXPECT_NE(GetObjectW(bitmap, sizeof description, &description), 0) << "the caller's handle survives";
  }
  EXPECT_NE(DeleteObject(bitmap), 0);
}

TEST_F(LibrarySaveInfo, ImagingEngineIgnoresFlagsAndExtension) {
  ScratchDir dir;
  HBITMAP bitmap = LoadPng();
  ASSERT_NE(bitmap, nullptr);
  // JPEG XR is asked for and a BMP comes out: the imaging engine falls back to BMP here without
  // reporting a failure.
  ASSERT_EQ(KVN_SaveImage(U16(dir / "a.jxr").c_str(), bitmap, KVN_FIF_JXR, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), -1);
  ASSERT_EQ(KVN_SaveImage(U16(dir / "b.gif").c_str(), bitmap, KVN_FIF_JXR, 0x7FFF, KVN_ENGINE_WIC, -1), -1);
  EXPECT_EQ(Magic(dir / "a.jxr").substr(0, 2), "BM");
  // The two calls differ in extension, fourth argument and last argument. Comparing the whole
  // files shows that none of these changes a single byte, which the signature alone could not.
  EXPECT_EQ(ReadFile(dir / "a.jxr"), ReadFile(dir / "b.gif"));
  // PNG through the imaging component is a PNG.
  ASSERT_EQ(KVN_SaveImage(U16(dir / "c.bmp").c_str(), bitmap, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), -1);
  // The hex escape ends at the P, which is no hex digit, so the literal is exactly the four bytes
  // that Magic returns.
  EXPECT_EQ(Magic(dir / "c.bmp"), "\x89PNG");
  DeleteObject(bitmap);
}

TEST_F(LibrarySaveInfo, SaveFailures) {
  ScratchDir dir;
  HBITMAP bitmap = LoadPng();
  ASSERT_NE(bitmap, nullptr);
  // No format: FreeImage writes nothing.
  EXPECT_EQ(KVN_SaveImage(U16(dir / "none.png").c_str(), bitmap, -1, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  // A return of 0 is not enough: the destination must not have been created either.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
  // A folder that does not exist, through either engine.
  EXPECT_EQ(KVN_SaveImage(U16(dir / "missing/x.png").c_str(), bitmap, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  EXPECT_EQ(KVN_SaveImage(U16(dir / "missing/x.bmp").c_str(), bitmap, KVN_FIF_BMP, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), 0);
  // The handle survived all of it.
  EXPECT_NE(DeleteObject(bitmap), 0);
  // A deleted or unknown handle gives 0 and writes nothing.
  EXPECT_EQ(KVN_SaveImage(U16(dir / "gone.png").c_str(), bitmap, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  // The variable still holds the old handle value after DeleteObject, and that is the point of
  // these calls: both engines have to notice that it no longer names a bitmap.
  EXPECT_EQ(KVN_SaveImage(U16(dir / "gone.bmp").c_str(), bitmap, KVN_FIF_BMP, KVN_FIF_BMP, KVN_ENGINE_WIC, 0), 0);
  EXPECT_EQ(KVN_SaveImage(U16(dir / "null.png").c_str(), nullptr, KVN_FIF_PNG, KVN_FIF_BMP, KVN_ENGINE_FREEIMAGE, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "null.png"));
}

TEST_F(LibrarySaveInfo, FullDiskFailsAndKeepsTheOldFile) {
  // FreeImage's own file output reported success with a truncated file, and
  // the imaging component's left one behind.
  ScratchDir dir;
  // The picture is loaded before the size limit starts, so that only the saves run under it.
  HBITMAP bitmap = KVN_LoadImage(U16(testing_support::Corpus(Jpeg)).c_str());
  ASSERT_NE(bitmap, nullptr);
  const auto kept = dir / "kept.png";
  // Eight known bytes stand in for an earlier picture. They must still be there after all the
  // failed writes below.
  testing_support::WriteFile(kept, "previous", 8);
  const auto source = U16(testing_support::Corpus(Jpeg));
  {
    // The limit lives as long as this block. It ends before the bitmap is deleted and the folder
    // is examined.
    const testing_support::FileSizeLimit full(4096);
    const struct {
      int32_t format, engine;
    } saves[] = {{13, 1}, {18, 1}, {13, 2}, {0, 2}};
    for (const auto& save : saves) {
      EXPECT_EQ(KVN_SaveImage(U16(kept).c_str(), bitmap, save.format, 0, save.engine, 0), 0)
          << save.format << " through " << save.engine;
      // The same save to a name that does not exist yet. Its failure must leave no partial file,
      // which the listing at the end checks.
      EXPECT_EQ(KVN_SaveImage(U16(dir / "new.img").c_str(), bitmap, save.format, 0, save.engine, 0), 0);
    }
    for (const int32_t format : {13, 18, 25, 17}) {
      EXPECT_EQ(KVN_FILoadRescaleSave(source.c_str(), U16(kept).c_str(), format, 0, 0, 0, 5, 1, 1, 0), 0) << format;
      // The conversions say that the write failed, not the source.
      EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT) << format;
      // The request stores bare pointers, so the converted name needs a variable that outlives the
      // call.
      const auto destination = U16(kept);
      // Filled by position, unlike in Request() below. If fields of TConvertRequest are moved or
      // inserted, these values have to move with them.
      const TConvertRequest request{sizeof request, source.c_str(), destination.c_str(), format, 0, 0, 0, 5, 0, 0, -1};
      TConvertResult result{};
      result.Size = sizeof result;
      EXPECT_EQ(KVN_ConvertImage(&request, &result), 0) << format;
      EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT) << format;
    }
  }
  DeleteObject(bitmap);
  EXPECT_EQ(testing_support::ReadFile(kept), (std::vector<unsigned char>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  // Neither new.img nor a temporary file may be left beside the old one.
  EXPECT_EQ(testing_support::Listing(dir.path()), std::vector<std::string>{"kept.png"});
}

TEST_F(LibrarySaveInfo, NamesThatAreNoFilesFailAtOnce) {
  // A FIFO held the header query and the conversion (as source, or as
  // destination once its buffer was full) for ever, and stays a FIFO.
  ScratchDir dir;
  const auto pipe = dir / "pipe.png";
  // Nothing opens the other end of this pipe, so an ordinary blocking open for reading would wait
  // without end. A regression therefore shows as a hanging test, not as a failed expectation.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // The 99s are markers: after a failed query the format must read -1 and the width 0, so the
  // outputs are reset and not left as they were.
  int32_t format = 99, width = 99, height = 99, depth = 99;
  EXPECT_EQ(KVN_ImageInfo(U16(pipe).c_str(), &format, &width, &height, &depth), 0);
  EXPECT_EQ(format, -1);
  EXPECT_EQ(width, 0);
  // A folder is refused in the same way as the pipe.
  EXPECT_EQ(KVN_ImageInfo(U16(dir.path()).c_str(), &format, &width, &height, &depth), 0);
  const auto source = U16(testing_support::Corpus(Jpeg));
  EXPECT_EQ(KVN_FILoadRescaleSave(U16(pipe).c_str(), U16(dir / "out.png").c_str(), KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  EXPECT_EQ(KVN_FILoadRescaleSave(source.c_str(), U16(pipe).c_str(), KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  HBITMAP bitmap = LoadPng();
  ASSERT_NE(bitmap, nullptr);
  for (const int32_t engine : {1, 2}) EXPECT_EQ(KVN_SaveImage(U16(pipe).c_str(), bitmap, 13, KVN_FIF_BMP, engine, 0), 0);
  DeleteObject(bitmap);
  // A save that replaced the name with a finished file would turn the pipe into a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(testing_support::Listing(dir.path()), std::vector<std::string>{"pipe.png"});
}

TEST_F(LibrarySaveInfo, ImageInfo) {
  ScratchDir dir;
  // A width of 0 together with a successful answer means that only a positive size is required.
  // With ok at 0, the zeros are the exact values expected.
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
    // The icon has ok -1 and width 0, so it takes the else branch. The junk file has ok 0, so its
    // three zeros are compared exactly.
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
  // One missing output pointer makes the call fail, although the picture itself is readable.
  EXPECT_EQ(KVN_ImageInfo(U16(testing_support::Corpus(Png)).c_str(), nullptr, &value, &value, &value), 0);
}

TEST_F(LibrarySaveInfo, LoadRescaleSave) {
  ScratchDir dir;
  const auto source = U16(testing_support::Corpus(Jpeg));  // 480 x 360
  int32_t format = 0, width = 0, height = 0, depth = 0;

  // Width 0 only converts.
  ASSERT_EQ(KVN_FILoadRescaleSave(source.c_str(), U16(dir / "same.png").c_str(), KVN_FIF_PNG, 0, 0, 100, 5, 1, 1, 0),
            -1);
  // The result is measured by reading the written file back. The height of 100 passed above has no
  // effect while the width is 0, so the picture stays 480 x 360.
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
    // The box is 100 x 100 and the width is the tighter side: 360 * 100 / 480 = 75. A test for
    // exactly 1 in the library would break the passes with 2 and -1.
    EXPECT_EQ(height, 75) << keep;
  }
  ASSERT_EQ(
      KVN_FILoadRescaleSave(source.c_str(), U16(dir / "stretch.png").c_str(), KVN_FIF_PNG, 0, 100, 100, 5, 0, 1, 0),
      -1);
  ASSERT_EQ(KVN_ImageInfo(U16(dir / "stretch.png").c_str(), &format, &width, &height, &depth), -1);
  // Without the aspect ratio both sides take the requested size, so the height is 100 and not 75.
  EXPECT_EQ(height, 100);

  // Failures: no such source, an undecodable one.
  EXPECT_EQ(KVN_FILoadRescaleSave(u"/no/such.jpg", U16(dir / "x.png").c_str(), KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  EXPECT_EQ(KVN_FILoadRescaleSave(nullptr, nullptr, KVN_FIF_PNG, 0, 0, 0, 5, 1, 1, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

namespace {

// Turns the wide text fields of the records into UTF-8 so they can be compared with plain
// literals. No length is passed, so the text has to end in a zero.
std::string Utf8(const WCHAR* text) { return vcl::UTF8Encode(vcl::PChar16(text)); }

// Size has to be set before the call, since the library refuses a record that claims to be too
// small. The record is returned even when the query fails; a caller that needs to know passes
// answered.
TImageInfoEx InfoEx(const std::string& relative, BOOL* answered = nullptr) {
  TImageInfoEx info{};
  info.Size = sizeof info;
  const BOOL result = KVN_ImageInfoEx(U16(testing_support::Corpus(relative)).c_str(), &info);
  if (answered != nullptr) *answered = result;
  return info;
}

}  // namespace

// The sizes of the JPEGs are those stored in the file, with the turn given apart in Orientation:
// orient6 reads 308 x 231. The camera RAW file is different, as its 1156 x 1734 is already the
// upright size although its orientation is also 6.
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
      {"tiff/pillow-multipage.tiff", KVN_FIF_TIFF, 10, 10, 1, 3, false, "", "", "", 0},
      // TIFF's own orientation tag, which FreeImage leaves out of its metadata.
      {"malformed/tiff/pillow-crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3.tif", KVN_FIF_TIFF, 88, 590, 8, 1, false,
       "", "", "", 0},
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
    // A width of 0 in the table means that the size is not checked for this file.
    if (c.width != 0) {
      EXPECT_EQ(info.Width, c.width);
      EXPECT_EQ(info.Height, c.height);
    }
    EXPECT_EQ(info.Orientation, c.orientation);
    EXPECT_EQ(info.Pages, c.pages);
    EXPECT_EQ(info.HasICCProfile, c.icc ? -1 : 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // An empty prefix matches every description, whereas an empty make or model below demands an
    // empty field.
    EXPECT_EQ(Utf8(info.ICCDescription).rfind(c.iccDescription, 0), 0u) << Utf8(info.ICCDescription);
    EXPECT_EQ(Utf8(info.CameraMake), c.make);
    EXPECT_EQ(Utf8(info.CameraModel), c.model);
    EXPECT_EQ(info.RawBitDepth, c.rawDepth);
  }
}

TEST_F(LibrarySaveInfo, ImageInfoExFailures) {
  // A record smaller than this version's is refused untouched.
  TImageInfoEx info{};
  // One byte short is already too small. The 77 in Width then shows that the refused record was
  // not written to.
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
  // Size covers the whole outer struct, as a caller with a longer record would state it, while the
  // pointer passed is that of the part this library knows.
  longer.info.Size = sizeof longer;
  longer.later = 1234;
  EXPECT_EQ(KVN_ImageInfoEx(name.c_str(), &longer.info), -1);
  // The caller's own size stays; it is not cut down to the size the library knows.
  EXPECT_EQ(longer.info.Size, sizeof longer);
  EXPECT_GT(longer.info.Width, 0);
  EXPECT_EQ(longer.later, 1234);
  // No picture: format -1, sizes 0, as KVN_ImageInfo.
  ScratchDir dir;
  testing_support::WriteFile(dir / "text.bin", "not a picture", 13);
  // Clears the short Size and the marker from the first check, so the values below can only come
  // from this call.
  info = {};
  info.Size = sizeof info;
  EXPECT_EQ(KVN_ImageInfoEx(U16(dir / "text.bin").c_str(), &info), 0);
  EXPECT_EQ(info.ImageFormat, -1);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(info.HasICCProfile, 0);
  // A damaged profile chunk gives no profile and no description.
  BOOL answered = 0;
  info = InfoEx("malformed/png/bad_iCCP.png", &answered);
  EXPECT_EQ(info.HasICCProfile, 0);
  EXPECT_EQ(info.ICCDescription[0], 0);
}

namespace {

// A picture read back through the library.
TPixels ReadBack(const std::filesystem::path& file) {
  // The pixels are taken before the bitmap is deleted and remain usable afterwards, so callers
  // have no handle to look after.
  HBITMAP bitmap = KVN_LoadImage(U16(file).c_str());
  TPixels pixels = ReadPixels(bitmap);
  if (bitmap != nullptr) DeleteObject(bitmap);
  return pixels;
}

// The record only borrows the two name strings, which have to outlive it. Fields not set here stay
// 0: no scaling, turning by orientation switched on, previews allowed and metadata dropped. Tests
// then change just the fields they are about.
TConvertRequest Request(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const std::u16string& sourceName, const std::u16string& destinationName, int32_t format) {
  (void)source;
  (void)destination;
  TConvertRequest request{};
  request.Size = sizeof request;
  request.SourceFileName = vcl::PWideChar(sourceName);
  request.DestFileName = vcl::PWideChar(destinationName);
  request.Format = format;
  request.Filter = 5;
  request.Background = -1;
  return request;
}

// One conversion; the result record (Size 0 when the call failed).
struct TConversion {
  // The request points into these two strings. A copied TConversion still points into the strings
  // of the object it was copied from, so the copy needs both pointers set again before it can
  // stand alone.
  std::u16string source, destination;
  TConvertRequest request{};
  TConversion(const std::filesystem::path& from, const std::filesystem::path& to, int32_t format)
      : source(U16(from)), destination(U16(to)) {
    request = Request(from, to, source, destination, format);
  }
  // Each run starts with a fresh result record, so a conversion can be changed and run again; it
  // then overwrites the same destination. A failure comes back as all zeros, so a check for the
  // full Size or for a non-zero output size also detects it.
  TConvertResult Run() const {
    TConvertResult result{};
    result.Size = sizeof result;
    if (KVN_ConvertImage(&request, &result) != -1) result = {};
    return result;
  }
};

const char* const Orient6 = "jpeg/orientation/vips-orient6.jpg";

}  // namespace

TEST_F(LibrarySaveInfo, ConvertFollowsTheOrientation) {
  ScratchDir dir;
  // Stored 308 x 231, shown a quarter turn clockwise: 231 x 308.
  TConversion stored(testing_support::Corpus(Orient6), dir / "stored.png", KVN_FIF_PNG);
  stored.request.Flags = KVN_CONVERT_NO_ROTATE;
  TConversion shown(testing_support::Corpus(Orient6), dir / "shown.png", KVN_FIF_PNG);
  const TConvertResult asStored = stored.Run();
  const TConvertResult asShown = shown.Run();
  ASSERT_EQ(asStored.Size, sizeof(TConvertResult));
  ASSERT_EQ(asShown.Size, sizeof(TConvertResult));
  // The original size is the stored one, even though the output was turned.
  EXPECT_EQ(asShown.OriginalWidth, 308);
  EXPECT_EQ(asShown.OriginalHeight, 231);
  EXPECT_EQ(asShown.ImageFormat, KVN_FIF_JPEG);
  EXPECT_EQ(asShown.LoaderUsed, KVN_LOADER_FREEIMAGE);
  EXPECT_EQ(asShown.PreviewUsed, 0);
  const TPixels a = ReadBack(dir / "stored.png");
  const TPixels b = ReadBack(dir / "shown.png");
  ASSERT_EQ(a.width, 308);
  ASSERT_EQ(a.height, 231);
  // Width and height swap in the turn. For example, the shown corner (0, 0) comes from the stored
  // (0, 230), the bottom left, and the shown (230, 307) from the stored (307, 0).
  ASSERT_EQ(b.width, 231);
  ASSERT_EQ(b.height, 308);
  // Turned clockwise: the shown (x, y) is the stored (y, 230 - x).
  for (LONG y = 0; y < b.height; y += 7)
    for (LONG x = 0; x < b.width; x += 5)
      ASSERT_EQ(std::memcmp(b.At(x, y), a.At(y, a.height - 1 - x), 3), 0) << x << "," << y;

  // The box is the picture as shown.
  TConversion boxed(testing_support::Corpus(Orient6), dir / "boxed.jpg", KVN_FIF_JPEG);
  boxed.request.Width = boxed.request.Height = 200;
  const TConvertResult fitted = boxed.Run();
  // The turn comes before the fit: 231 x 308 in a box of 200 gives 231 * 200 / 308 = 150 by 200.
  // Fitting the stored shape would give 200 x 150, as the run without rotation does below.
  EXPECT_EQ(fitted.OutputWidth, 150);
  EXPECT_EQ(fitted.OutputHeight, 200);
  TImageInfoEx info{};
  info.Size = sizeof info;
  ASSERT_EQ(KVN_ImageInfoEx(U16(dir / "boxed.jpg").c_str(), &info), -1);
  EXPECT_EQ(info.Width, 150);
  EXPECT_EQ(info.Height, 200);
  // Metadata stay behind unless asked for.
  EXPECT_EQ(info.Orientation, 0);
  EXPECT_EQ(info.HasICCProfile, 0);
  boxed.request.Flags = KVN_CONVERT_NO_ROTATE;
  EXPECT_EQ(boxed.Run().OutputWidth, 200);
  EXPECT_EQ(ReadBack(dir / "boxed.jpg").height, 150);

  // A black-and-white TIFF turned a quarter counter-clockwise by its own tag.
  TConversion tiff(testing_support::Corpus("malformed/tiff/pillow-crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3.tif"),
                   dir / "tiff.png", KVN_FIF_PNG);
  // No box is set, so only the turn changes the size: 88 x 590 becomes 590 x 88.
  const TConvertResult turned = tiff.Run();
  EXPECT_EQ(turned.OutputWidth, 590);
  EXPECT_EQ(turned.OutputHeight, 88);
}

TEST_F(LibrarySaveInfo, ConvertKeepsProfileAndExifWithoutOrientation) {
  ScratchDir dir;
  const struct {
    int32_t format;
    const char* name;
    bool exif;
  } cases[] = {{KVN_FIF_JPEG, "kept.jpg", true}, {KVN_FIF_TIFF, "kept.tif", true}, {KVN_FIF_PNG, "kept.png", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TConversion keep(testing_support::Corpus(Orient6), dir / c.name, c.format);
    keep.request.Width = keep.request.Height = 100;
    // With metadata kept, the pixels are still turned. The orientation copied along must therefore
    // say upright, or a viewer would turn the picture a second time.
    keep.request.Flags = KVN_CONVERT_KEEP_METADATA;
    // The shown 231 x 308 fits the box as 75 x 100. A failed run would give 0 here.
    ASSERT_EQ(keep.Run().OutputHeight, 100);
    TImageInfoEx info{};
    info.Size = sizeof info;
    ASSERT_EQ(KVN_ImageInfoEx(U16(dir / c.name).c_str(), &info), -1);
    EXPECT_EQ(info.HasICCProfile, -1);
    EXPECT_EQ(Utf8(info.ICCDescription), "sRGB IEC61966-2-1 black scaled");
    // The EXIF came along (JPEG keeps it whole, orientation reset to upright;
    // TIFF gets its tags and says upright in its own; PNG keeps the profile
    // alone, which FreeImage writes but, as Debian builds it, does not read
    // back: its iCCP chunk is read without it).
    EXPECT_EQ(info.Orientation, c.exif ? 1 : 0);
    EXPECT_EQ(info.Width, 75);
  }
}

TEST_F(LibrarySaveInfo, ConvertPutsAlphaOverTheBackground) {
  ScratchDir dir;
  const auto source = testing_support::Corpus(Png);
  const TPixels original = ReadBack(source);
  ASSERT_GT(original.width, 0);
  // A fully transparent pixel and an opaque one.
  LONG clear = -1, opaque = -1;
  // Stops as soon as both pixels are found. Each pixel takes four bytes in the order blue, green,
  // red, alpha, hence the offset of 3.
  for (LONG i = 0; i < original.width * original.height && (clear < 0 || opaque < 0); ++i) {
    const uint8_t alpha = original.bgra[static_cast<size_t>(i) * 4 + 3];
    if (alpha == 0 && clear < 0) clear = i;
    if (alpha == 255 && opaque < 0) opaque = i;
  }
  ASSERT_GE(clear, 0);
  ASSERT_GE(opaque, 0);
  TConversion red(source, dir / "red.jpg", KVN_FIF_JPEG);
  // A COLORREF keeps red in its lowest byte, while the pixels read back keep it in the third. That
  // is why p[2] is the high value below.
  red.request.Background = 0x0000FF;  // COLORREF: red
  red.request.SaveFlags = 100;        // best quality
  ASSERT_EQ(red.Run().Size, sizeof(TConvertResult));
  const TPixels out = ReadBack(dir / "red.jpg");
  ASSERT_EQ(out.width, original.width);
  // Turns the running index back into column and row: with a width of 256, index 600 is column 88
  // in row 2.
  const uint8_t* p = out.At(clear % out.width, clear / out.width);
  EXPECT_GT(p[2], 200);
  EXPECT_LT(p[1], 60);
  EXPECT_LT(p[0], 60);
  // Every pixel is its colour over red by its alpha, give or take JPEG's
  // losses.
  const int under[3] = {0, 0, 255};
  double difference = 0;
  for (size_t i = 0; i < original.bgra.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      const int alpha = original.bgra[i + 3];
      // For example, a red sample of 100 with alpha 128 over red 255 gives (100 * 128 + 255 * 127)
      // / 255, about 177.
      const double expected = (original.bgra[i + c] * alpha + under[c] * (255 - alpha)) / 255.0;
      difference += std::abs(expected - out.bgra[i + c]);
    }
  // The mean over the three colour samples of each pixel, alpha left out: 256 x 256 pixels make
  // 196608 samples. A mean tolerates single pixels that JPEG blurs at sharp edges, but not a wrong
  // background.
  EXPECT_LT(difference / (original.bgra.size() / 4 * 3), 8.0);
}

TEST_F(LibrarySaveInfo, ConvertChangesTheDepthTheEncoderNeeds) {
  ScratchDir dir;
  const struct {
    const char* source;
    int32_t format;
    const char* name;
    int32_t depth;
    const char* magic;
  } cases[] = {
      {Jpeg, KVN_FIF_GIF, "a.gif", 8, "GIF"},  // a palette
      {Jpeg, KVN_FIF_PGM, "a.pgm", 8, "P5"},   // grey
      {Jpeg, KVN_FIF_PBM, "a.pbm", 1, "P4"},   // black and white
      {Jpeg, KVN_FIF_WBMP, "a.wbmp", 1, ""},
      {Png, KVN_FIF_PPM, "b.ppm", 24, "P6"},   // alpha dropped
      {Png, KVN_FIF_JPEG, "b.jpg", 24, "\xFF\xD8"},
      {"png/misc/libpng-rgb-16-sRGB.png", KVN_FIF_BMP, "c.bmp", 24, "BM"},  // 16 bits per sample
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    TConversion conversion(testing_support::Corpus(c.source), file, c.format);
    // Scaling is combined with the depth change on purpose: the flower becomes 64 x 48 and must
    // still reach the encoder at the depth in the table.
    conversion.request.Width = conversion.request.Height = 64;
    ASSERT_EQ(conversion.Run().Size, sizeof(TConvertResult));
    int32_t format = -1, width = 0, height = 0, depth = 0;
    ASSERT_EQ(KVN_ImageInfo(U16(file).c_str(), &format, &width, &height, &depth), -1);
    // A prefix test again, so the empty entry for WBMP accepts any start; that case rests on the
    // depth and size checks.
    EXPECT_EQ(Magic(file).rfind(c.magic, 0), 0u);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(std::max(width, height), 64);
  }
}

TEST_F(LibrarySaveInfo, ConvertFailsCleanly) {
  ScratchDir dir;
  const auto jpeg = testing_support::Corpus(Jpeg);
  const auto out = dir / "out.img";
  TConversion missing(dir / "missing.jpg", out, KVN_FIF_PNG);
  TConversion unwritable(jpeg, out, KVN_FIF_RAW);  // no encoder
  TConversion noFormat(jpeg, out, 37);
  TConversion negative(jpeg, out, KVN_FIF_PNG);
  negative.request.Width = -5;
  negative.request.Height = 10;
  TConversion badFilter(jpeg, out, KVN_FIF_PNG);
  badFilter.request.Filter = 9;
  // The destination is an existing folder, so everything up to the final write can succeed.
  TConversion folder(jpeg, dir.path(), KVN_FIF_PNG);
  TConversion shortRequest(jpeg, out, KVN_FIF_PNG);
  // A request record that claims to be too small is refused, like a short result record further
  // down.
  shortRequest.request.Size = sizeof(TConvertRequest) - 4;
  // Pointers and not copies: a copy would borrow its names from the original, and the comparison
  // with &folder below needs the object's identity.
  for (const TConversion* c : {&missing, &unwritable, &noFormat, &negative, &badFilter, &folder, &shortRequest}) {
    TConvertResult result{};
    result.Size = sizeof result;
    // A marker that a failed call has to leave alone, unlike KVN_ImageInfo, which resets its
    // outputs.
    result.OutputWidth = 77;
    EXPECT_EQ(KVN_ConvertImage(&c->request, &result), 0) ;
    EXPECT_EQ(result.OutputWidth, 77) << "untouched on failure";
    // Only the folder is the destination's fault: the picture was encoded.
    EXPECT_EQ(GetLastError() == ERROR_WRITE_FAULT, c == &folder);
  }
  // The request itself is valid, so the refusals that follow are due to the result record.
  TConversion good(jpeg, out, KVN_FIF_PNG);
  TConvertResult small{};
  small.Size = sizeof small - 4;
  EXPECT_EQ(KVN_ConvertImage(&good.request, &small), 0);
  EXPECT_EQ(KVN_ConvertImage(&good.request, nullptr), 0);
  EXPECT_EQ(KVN_ConvertImage(nullptr, &small), 0);
  // Nothing was written, and no temporary file is left.
  EXPECT_TRUE(testing_support::Listing(dir.path()).empty());
}

TEST_F(LibrarySaveInfo, FormatCanWrite) {
  for (const int32_t format : std::initializer_list<int32_t>{KVN_FIF_BMP, KVN_FIF_JPEG, KVN_FIF_PNG, KVN_FIF_TIFF, KVN_FIF_GIF, KVN_FIF_WEBP,
                               KVN_FIF_PBM, KVN_FIF_PGM, KVN_FIF_PPM, KVN_FIF_TARGA, KVN_FIF_ICO})
    EXPECT_EQ(KVN_FormatCanWrite(format), -1) << format;
  // JPEG XR: FreeImage's encoder fails on every picture.
  for (const int32_t format :
       std::initializer_list<int32_t>{-1, 37, KVN_FIF_RAW, KVN_FIF_XBM, KVN_FIF_DDS, KVN_FIF_CUT, KVN_FIF_JXR})
    EXPECT_EQ(KVN_FormatCanWrite(format), 0) << format;
}

TEST_F(LibrarySaveInfo, ConvertCameraRAWFromItsPreview) {
  ScratchDir dir;
  // The scanner's file carries a 320 x 218 preview beside 869 x 593 of
  // sensor data: a 200 box takes the preview, a 400 box the sensor data.
  const auto nef = testing_support::Corpus("raw/nikon_coolscan_iv_ed_scanner.nef");
  TConversion preview(nef, dir / "preview.png", KVN_FIF_PNG);
  preview.request.Width = preview.request.Height = 200;
  // The copy still points at the names inside preview. Without the two assignments below, both
  // runs would write preview.png.
  TConversion sensor = preview;
  sensor.destination = U16(dir / "sensor.png");
  sensor.request.DestFileName = vcl::PWideChar(sensor.destination);
  sensor.request.SourceFileName = vcl::PWideChar(sensor.source);
  // With the same box of 200, this flag alone forces the sensor data.
  sensor.request.Flags = KVN_CONVERT_NO_PREVIEW;
  const TConvertResult fromPreview = preview.Run();
  const TConvertResult fromSensor = sensor.Run();
  ASSERT_EQ(fromPreview.Size, sizeof(TConvertResult));
  ASSERT_EQ(fromSensor.Size, sizeof(TConvertResult));
  EXPECT_EQ(fromPreview.PreviewUsed, -1);
  EXPECT_EQ(fromSensor.PreviewUsed, 0);
  for (const TConvertResult* r : {&fromPreview, &fromSensor}) {
    EXPECT_EQ(r->ImageFormat, KVN_FIF_RAW);
    EXPECT_EQ(r->LoaderUsed, KVN_LOADER_LIBRAW);
    // The original size is that of the sensor data, even when the smaller preview supplied the
    // pixels.
    EXPECT_EQ(r->OriginalWidth, 869);
    EXPECT_EQ(r->OriginalHeight, 593);
    EXPECT_EQ(r->OutputWidth, 200);
    // Both sources round to the same height: 218 * 200 / 320 is 136.25 and 593 * 200 / 869 is
    // about 136.5, each cut to 136.
    EXPECT_EQ(r->OutputHeight, 136);
  }
  const TPixels a = ReadBack(dir / "preview.png");
  const TPixels b = ReadBack(dir / "sensor.png");
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  // This copy keeps the destination of preview and overwrites preview.png, so it has to come after
  // that file was read back.
  TConversion large = preview;
  large.request.SourceFileName = vcl::PWideChar(large.source);
  large.request.DestFileName = vcl::PWideChar(large.destination);
  large.request.Width = large.request.Height = 400;
  // A box of 400 is larger than the 320 pixels of the preview, which would have to be enlarged, so
  // the sensor data are used without any flag.
  EXPECT_EQ(large.Run().PreviewUsed, 0);

  // A file shot upright and without a preview: the sensor data, turned as
  // LibRaw turns them, or kept as stored.
  const auto dng = testing_support::Corpus("raw/canon_550d_linear_colorchart_orient6.dng");
  TConversion upright(dng, dir / "upright.png", KVN_FIF_PNG);
  upright.request.Width = upright.request.Height = 200;
  const TConvertResult shown = upright.Run();
  // The upright 1156 x 1734 gives 1156 * 200 / 1734, about 133.3, so 133. Without rotation the
  // same numbers appear swapped.
  EXPECT_EQ(shown.OutputWidth, 133);
  EXPECT_EQ(shown.OutputHeight, 200);
  upright.request.Flags = KVN_CONVERT_NO_ROTATE;
  const TConvertResult stored = upright.Run();
  EXPECT_EQ(stored.OutputWidth, 200);
  EXPECT_EQ(stored.OutputHeight, 133);
}
