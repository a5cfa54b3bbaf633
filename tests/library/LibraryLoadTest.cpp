// The six load exports through the built shared library, driven by a client
// written in C.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <sys/stat.h>

#include "LibraryTestSupport.h"

using namespace library_testing;
using testing_support::ReadFile;
using testing_support::ScratchDir;

namespace {

const char* const Png = "png/misc/libpng-rgb-alpha-8-sRGB.png";
const char* const Raw = "raw/canon_550d_linear_colorchart_orient6.dng";
const char* const Icon = "other/ico/pillow-hopper.ico";

class LibraryLoad : public NoResourcesLeft {};

}  // namespace

TEST_F(LibraryLoad, PngWithDefaultsAndWithTheDefaultValues) {
  const ClientBitmap plain = Read(client_load_file(Path(Png).c_str(), nullptr, nullptr));
  ASSERT_TRUE(plain.valid);
  EXPECT_TRUE(plain.deleted);

  // Spells out the values that null options stand for; the equal checksums below hold the two
  // together. The 7 is 1 | 2 | 4, all three back ends allowed.
  const TLoadOptionsEx options = Options(7, 0, 0, 1, 1, 5, 0, 1, 0);
  // The record starts with values no load would give, such as -7 for ImageFormat, so a field the
  // library forgets to write shows up in the checks.
  TLoadResultEx result = Poisoned();
  const ClientBitmap ex = Read(client_load_file(Path(Png).c_str(), &options, &result));
  ASSERT_TRUE(ex.valid);
  EXPECT_EQ(result.LoaderUsed, KVN_LOADER_FREEIMAGE);
  EXPECT_EQ(result.ImageFormat, KVN_FIF_PNG);
  EXPECT_EQ(result.OriginalBitDepth, 32);
  EXPECT_EQ(result.OriginalWidth, ex.width);
  EXPECT_EQ(result.OriginalHeight, ex.height);
  EXPECT_EQ(ex.bitsPixel, 32);
  EXPECT_EQ(ex.checksum, plain.checksum);
  EXPECT_FALSE(ex.allOpaque);  // the PNG's alpha arrives
}

TEST_F(LibraryLoad, EachBackEndAnswersForItsFiles) {
  // loader is the single bit expected in LoaderUsed: 1 for LibRaw, 2 for FreeImage, 4 for the
  // imaging component.
  struct Case {
    const char* file;
    int32_t loader, format;
  };
  const Case cases[] = {
      {Raw, 1, 34},    // LibRaw, whatever the camera format
      {Icon, 4, -1},   // FreeImage refuses icons by name; the imaging component's container is "other"
      {"jpeg/pillow-flower.jpg", 2, 2},
  };
  const TLoadOptionsEx options = Options();
  for (const auto& c : cases) {
    TLoadResultEx result = Poisoned();
    const ClientBitmap bitmap = Read(client_load_file(Path(c.file).c_str(), &options, &result));
    ASSERT_TRUE(bitmap.valid) << c.file;
    EXPECT_EQ(result.LoaderUsed, c.loader) << c.file;
    EXPECT_EQ(result.ImageFormat, c.format) << c.file;
    if (c.loader == 1) {
      // LibRaw's answers carry no bit depth, so the record holds 0 here and not the poisoned
      // value.
      EXPECT_EQ(result.OriginalBitDepth, 0);
      EXPECT_GT(bitmap.height, bitmap.width);  // the upright shot comes out turned
      EXPECT_TRUE(bitmap.allOpaque);
    }
  }
}

TEST_F(LibraryLoad, RawNameThatLibRawCannotDecodeFallsThrough) {
  ScratchDir dir;
  const auto png = ReadFile(testing_support::Corpus(Png));
  // PNG bytes under a RAW name: the extension only decides who tries first, and the record must
  // name the back end that decoded and the format found in the content.
  testing_support::WriteFile(dir / "photo.nef", png.data(), png.size());
  const TLoadOptionsEx options = Options();
  TLoadResultEx result = Poisoned();
  ASSERT_TRUE(Read(client_load_file((dir / "photo.nef").c_str(), &options, &result)).valid);
  EXPECT_EQ(result.LoaderUsed, KVN_LOADER_FREEIMAGE);
  EXPECT_EQ(result.ImageFormat, KVN_FIF_PNG);

  // An icon under a RAW name: LibRaw fails, FreeImage knows it by content.
  const auto icon = ReadFile(testing_support::Corpus(Icon));
  // The same bytes under their .ico name go to the imaging component in the test above; here the
  // name no longer keeps FreeImage away.
  testing_support::WriteFile(dir / "icon.dng", icon.data(), icon.size());
  ASSERT_TRUE(Read(client_load_file((dir / "icon.dng").c_str(), &options, &result)).valid);
  EXPECT_EQ(result.LoaderUsed, KVN_LOADER_FREEIMAGE);
  EXPECT_EQ(result.ImageFormat, KVN_FIF_ICO);
}

TEST_F(LibraryLoad, MemoryAndStreamGiveTheSamePicture) {
  const auto png = ReadFile(testing_support::Corpus(Png));
  const ClientBitmap fromFile = Read(client_load_file(Path(Png).c_str(), nullptr, nullptr));
  const TLoadOptionsEx options = Options();

  TLoadResultEx memoryResult = Poisoned();
  const ClientBitmap fromMemory = Read(client_load_memory(png.data(), png.size(), &options, &memoryResult));
  EXPECT_EQ(memoryResult.LoaderUsed, KVN_LOADER_FREEIMAGE);
  EXPECT_EQ(memoryResult.ImageFormat, KVN_FIF_PNG);
  EXPECT_EQ(fromMemory.checksum, fromFile.checksum);
  EXPECT_EQ(Read(client_load_memory(png.data(), png.size(), nullptr, nullptr)).checksum, fromFile.checksum);

  // The stream sits in the middle: LibRaw reads from there and fails,
  // FreeImage gets the whole content.
  for (const bool extended : {false, true}) {
    TLoadResultEx streamResult = Poisoned();
    // The stream's reference count around the call. Equal values mean that the library released
    // every reference it took, on the path with options and on the one without.
    ULONG before = 0, after = 0;
    const ClientBitmap fromStream = Read(client_load_stream(png.data(), UINT(png.size()), ULONG(png.size() / 2),
                                                            extended ? &options : nullptr, &streamResult, &before,
                                                            &after));
    EXPECT_EQ(fromStream.checksum, fromFile.checksum);
    EXPECT_EQ(after, before);
    if (extended) {
      // Checked only with options, because a call with null options leaves the record as it was.
      EXPECT_EQ(streamResult.LoaderUsed, KVN_LOADER_FREEIMAGE);
    }
  }
}

TEST_F(LibraryLoad, TargetSizeOnEveryPath) {
  const auto png = ReadFile(testing_support::Corpus(Png));
  const auto raw = ReadFile(testing_support::Corpus(Raw));
  // After the loader mask come the target width and height; 0 and 0, as in the first test, ask for
  // no fitting.
  const TLoadOptionsEx options = Options(7, 16, 16);
  TLoadResultEx result = Poisoned();
  ULONG before = 0, after = 0;

  ClientBitmap b = Read(client_load_file(Path(Png).c_str(), &options, &result));
  EXPECT_EQ(b.width, 16);
  EXPECT_EQ(b.height, 16);
  b = Read(client_load_memory(png.data(), png.size(), &options, &result));
  EXPECT_EQ(b.width, 16);
  b = Read(client_load_stream(png.data(), UINT(png.size()), 0, &options, &result, &before, &after));
  EXPECT_EQ(b.width, 16);

  // LibRaw's result is fitted afterwards: 1734 x 1156 recorded, turned.
  const TLoadOptionsEx big = Options(7, 800, 800);
  b = Read(client_load_file(Path(Raw).c_str(), &big, &result));
  EXPECT_EQ(result.OriginalWidth, 1734);
  EXPECT_EQ(b.height, 800);
  // Turned upright the picture is 1156 x 1734. Fitting the height to 800 gives a width of 1156 *
  // 800 / 1734 = 533.3, hence 533. OriginalWidth stays 1734, the width before the turn.
  EXPECT_EQ(b.width, 533);
  b = Read(client_load_memory(raw.data(), raw.size(), &big, &result));
  EXPECT_EQ(result.LoaderUsed, KVN_LOADER_LIBRAW);
  EXPECT_EQ(b.height, 800);

  // The imaging component's result too (a 16 x 16 icon, enlarged).
  const TLoadOptionsEx icon = Options(7, 32, 32, 1, 0);
  b = Read(client_load_file(Path(Icon).c_str(), &icon, &result));
  EXPECT_EQ(result.LoaderUsed, KVN_LOADER_WIC);
  EXPECT_EQ(b.width, 32);
}

TEST_F(LibraryLoad, LoadersMask) {
  // No back end: 0, sizes 0, format -1.
  TLoadOptionsEx none = Options(0);
  // Poisoned first, so the zeros below prove that a load which tries no back end still resets the
  // record.
  TLoadResultEx result = Poisoned();
  EXPECT_EQ(client_load_file(Path(Png).c_str(), &none, &result), nullptr);
  EXPECT_EQ(result.OriginalWidth, 0);
  EXPECT_EQ(result.OriginalHeight, 0);
  EXPECT_EQ(result.OriginalBitDepth, 0);
  EXPECT_EQ(result.ImageFormat, KVN_FIF_UNKNOWN);
  EXPECT_EQ(result.LoaderUsed, 0);

  // Bits above 4 are ignored.
  none.Loaders = 8 | 16 | 0x7FFFFF00;
  EXPECT_EQ(client_load_file(Path(Png).c_str(), &none, &result), nullptr);
  // 4 | 8 | 64 is 76, of which only 4 counts. With all loaders allowed this PNG goes to FreeImage,
  // so the answer from the imaging component shows that the mask was obeyed.
  const TLoadOptionsEx wicOnly = Options(4 | 8 | 64);
  ASSERT_TRUE(Read(client_load_file(Path(Png).c_str(), &wicOnly, &result)).valid);
  EXPECT_EQ(result.LoaderUsed, KVN_LOADER_WIC);
  EXPECT_EQ(result.ImageFormat, KVN_FIF_PNG);
}

TEST_F(LibraryLoad, BadArgumentsGiveZero) {
  const TLoadOptionsEx options = Options();
  TLoadResultEx result = Poisoned();
  EXPECT_EQ(KVN_LoadImage(nullptr), nullptr);
  EXPECT_EQ(KVN_LoadImage(u""), nullptr);
  // A null name with valid records is an ordinary failed load: the result is reset, unlike in the
  // calls with null options or a null source below.
  EXPECT_EQ(KVN_LoadImageEx(nullptr, &options, &result), nullptr);
  EXPECT_EQ(result.ImageFormat, KVN_FIF_UNKNOWN);

  // Null records and blocks: nothing is touched.
  TLoadResultEx untouched = Poisoned();
  EXPECT_EQ(KVN_LoadImageEx(u"x.png", nullptr, &untouched), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemoryEx(nullptr, 10, &options, &untouched), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemory(nullptr, 10), nullptr);
  EXPECT_EQ(KVN_LoadImageFromStream(nullptr), nullptr);
  EXPECT_EQ(KVN_LoadImageFromStreamEx(nullptr, &options, &untouched), nullptr);
  EXPECT_EQ(untouched.ImageFormat, -7);
  EXPECT_EQ(KVN_LoadImageFromMemory(nullptr, 0), nullptr);  // an empty block decodes to nothing

  // A missing file and an undecodable one.
  EXPECT_EQ(client_load_file("/no/such/file.png", &options, &result), nullptr);
  // sizeof counts the terminating zero too, so 18 bytes are passed.
  const char junk[] = "no picture at all";
  EXPECT_EQ(client_load_memory(junk, sizeof junk, &options, &result), nullptr);
}

TEST_F(LibraryLoad, NamesThatAreNoFilesFailAtOnce) {
  // A FIFO held the first back end that opened it until a writer came, that
  // is for ever; a RAW name is opened by LibRaw first, others by FreeImage.
  ScratchDir dir;
  // Nobody ever opens these for writing, so a back end that did open one would hang the test and
  // not merely fail it.
  for (const char* name : {"pipe.png", "pipe.nef"}) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
  const TLoadOptionsEx options = Options();
  // The scratch directory itself is the third case: a name that exists but is no regular file.
  for (const auto& path : {dir / "pipe.png", dir / "pipe.nef", dir.path()}) {
    SCOPED_TRACE(path.string());
    TLoadResultEx result = Poisoned();
    EXPECT_EQ(client_load_file(path.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(client_load_file(path.c_str(), &options, &result), nullptr);
    EXPECT_EQ(result.ImageFormat, KVN_FIF_UNKNOWN);
    EXPECT_EQ(result.LoaderUsed, 0);
  }
}

TEST_F(LibraryLoad, ABatchLeavesNothingBehind) {
  const auto png = ReadFile(testing_support::Corpus(Png));
  const TLoadOptionsEx options = Options(7, 20, 20);
  TLoadResultEx result{};
  ULONG before = 0, after = 0;
  // Mixes loads that succeed with a missing file and truncated data, since failure paths release
  // resources too. The pictures are not checked here, and Read has to accept the null bitmap of a
  // failed load.
  for (int round = 0; round < 5; ++round) {
    Read(client_load_file(Path(Png).c_str(), &options, &result));
    Read(client_load_file(Path(Icon).c_str(), &options, &result));
    Read(client_load_file("/no/such/file.nef", &options, &result));
    Read(client_load_memory(png.data(), png.size(), &options, &result));
    Read(client_load_memory(png.data(), png.size() / 3, &options, &result));
    Read(client_load_stream(png.data(), UINT(png.size()), 0, &options, &result, &before, &after));
    EXPECT_EQ(after, before);
    Read(client_load_stream(png.data(), UINT(png.size() / 2), 0, nullptr, nullptr, &before, &after));
    EXPECT_EQ(after, before);
  }
}

// The imaging component's pictures reach the caller with their colours
// premultiplied by alpha, rounded to the nearest integer; FreeImage's with
// straight alpha. The same translucent file through each: one is the other
// premultiplied.
TEST_F(LibraryLoad, ImagingComponentPicturesCrossPremultiplied) {
  const auto pixelsOf = [](int32_t loader) {
    // Just one loader bit, so no other back end can step in and the two pictures surely come from
    // different decoders.
    const TLoadOptionsEx options = Options(loader);
    TLoadResultEx result = Poisoned();
    const HBITMAP bitmap = KVN_LoadImageEx(testing_support::U16(testing_support::Corpus(Png)).c_str(), &options, &result);
    if (bitmap != nullptr) {
      EXPECT_EQ(result.LoaderUsed, loader);
    }
    // The pixels are copied out before the bitmap is deleted. After a failed load the bitmap is
    // null, and the caller has to notice the missing pixels.
    std::vector<unsigned char> pixels = ReadPixels(bitmap).bgra;
    if (bitmap != nullptr) DeleteObject(bitmap);
    return pixels;
  };
  const auto straight = pixelsOf(KVN_LOADER_FREEIMAGE);
  const auto premultiplied = pixelsOf(KVN_LOADER_WIC);
  // Two failed loads would both give empty vectors of equal size and pass the loop without
  // comparing anything.
  ASSERT_FALSE(straight.empty());
  ASSERT_EQ(premultiplied.size(), straight.size());
  size_t translucent = 0, wrong = 0;
  // Four bytes a pixel, with alpha last.
  for (size_t i = 0; i < straight.size(); i += 4) {
    const unsigned alpha = straight[i + 3];
    translucent += alpha != 255;
    EXPECT_EQ(premultiplied[i + 3], alpha);
    // Adding 127 before the division by 255 rounds to the nearest: 100 at alpha 127 gives 12700 /
    // 255 = 49.8, and (12700 + 127) / 255 is 50. wrong grows only on a mismatch, so the first five
    // are reported and a broken picture does not flood the log.
    for (size_t c = 0; c < 3; ++c)
      if (premultiplied[i + c] != (straight[i + c] * alpha + 127) / 255 && wrong++ < 5)
        ADD_FAILURE() << "pixel " << i / 4 << " channel " << c << ": " << int{premultiplied[i + c]} << " for "
                      << int{straight[i + c]} << " at alpha " << alpha;
  }
  // At alpha 255 the formula returns the colour unchanged, so a fully opaque file would pass
  // without showing any premultiplication.
  EXPECT_GT(translucent, 0u);
}
