// The exports when neither FreeImage nor LibRaw is found (Windows, run where
// neither DLL lies on the search path): every load goes to the imaging
// component, driven by the client written in C.
#include <gtest/gtest.h>

#include <thread>

#include "ClientStream.h"
#include "LibraryTestSupport.h"

using namespace library_testing;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::Wide;

namespace {

const char* const Png = "png/misc/libpng-rgb-alpha-8-sRGB.png";
const char* const Raw = "raw/canon_550d_linear_colorchart_orient6.dng";

class LibraryImagingComponent : public NoResourcesLeft {};

std::string Magic(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(4, bytes.size()));
}

}  // namespace

TEST(LibraryResourceCounts, SeeBitmapsAndHandles) {
  // The leak checks below count live bitmaps and kernel handles themselves;
  // they must see one more of each.
  const auto bitmaps = GdiObjects();
  const auto handles = OpenDescriptors();
  ASSERT_GE(bitmaps, 0);
  ASSERT_GT(handles, 0);
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(GdiObjects(), bitmaps + 1);
  EXPECT_EQ(OpenDescriptors(), handles + 1);
  DeleteObject(bitmap);
  CloseHandle(event);
  EXPECT_EQ(GdiObjects(), bitmaps);
  EXPECT_EQ(OpenDescriptors(), handles);
}

TEST_F(LibraryImagingComponent, EachContainerWithItsRecord) {
  struct Case {
    const char* file;
    int32_t format, width, height, depth;
  };
  const Case cases[] = {
      {Png, 13, 256, 256, 32},
      {"gif/pillow-hopper.gif", 25, 128, 128, 8},
      {"jpeg/pillow-flower.jpg", 2, 480, 360, 24},
      {"other/bmp/bmpsuite-g24.bmp", 0, 127, 64, 24},
      {"tiff/pillow-hopper_lzw.tif", 18, 128, 128, 24},
      {"other/ico/pillow-hopper.ico", -1, 16, 16, 32},
  };
  const TLoadOptionsEx options = Options();
  for (const auto& c : cases) {
    TLoadResultEx result = Poisoned();
    const ClientBitmap bitmap = Read(client_load_file(Path(c.file).c_str(), &options, &result));
    ASSERT_TRUE(bitmap.valid) << c.file;
    EXPECT_TRUE(bitmap.deleted) << c.file;
    EXPECT_EQ(bitmap.width, c.width) << c.file;
    EXPECT_EQ(bitmap.height, c.height) << c.file;
    EXPECT_EQ(bitmap.bitsPixel, 32) << c.file;
    EXPECT_EQ(result.LoaderUsed, 4) << c.file;
    EXPECT_EQ(result.ImageFormat, c.format) << c.file;
    EXPECT_EQ(result.OriginalWidth, c.width) << c.file;
    EXPECT_EQ(result.OriginalHeight, c.height) << c.file;
    EXPECT_EQ(result.OriginalBitDepth, c.depth) << c.file;
  }
  // The PNG's alpha arrives; the JPEG is opaque.
  EXPECT_FALSE(Read(client_load_file(Path(Png).c_str(), nullptr, nullptr)).allOpaque);
  EXPECT_TRUE(Read(client_load_file(Path("jpeg/pillow-flower.jpg").c_str(), nullptr, nullptr)).allOpaque);
}

TEST_F(LibraryImagingComponent, WithoutLibRawARawFileIsNotDecoded) {
  // Wine's imaging component reads no camera RAW; FreeImage and LibRaw are
  // missing, so nothing answers.
  const TLoadOptionsEx options = Options();
  TLoadResultEx result = Poisoned();
  EXPECT_EQ(client_load_file(Path(Raw).c_str(), &options, &result), nullptr);
  EXPECT_EQ(result.ImageFormat, -1);
  // Only the imaging component's bit: the same; the others alone: nothing.
  for (const int32_t loaders : {1, 2, 3}) {
    const TLoadOptionsEx only = Options(loaders);
    EXPECT_EQ(client_load_file(Path(Png).c_str(), &only, &result), nullptr) << loaders;
  }
}

TEST_F(LibraryImagingComponent, MemoryAndStreamsGiveTheFilesPicture) {
  const auto png = ReadFile(testing_support::Corpus(Png));
  const ClientBitmap fromFile = Read(client_load_file(Path(Png).c_str(), nullptr, nullptr));
  ASSERT_TRUE(fromFile.valid);
  const TLoadOptionsEx options = Options();

  TLoadResultEx result = Poisoned();
  EXPECT_EQ(Read(client_load_memory(png.data(), png.size(), &options, &result)).checksum, fromFile.checksum);
  EXPECT_EQ(result.LoaderUsed, 4);
  EXPECT_EQ(result.ImageFormat, 13);
  EXPECT_EQ(Read(client_load_memory(png.data(), png.size(), nullptr, nullptr)).checksum, fromFile.checksum);

  // A memory IStream at its start, and one that another reader left at its
  // end (decoded from its beginning); the reference count as before.
  for (const ULONG position : {ULONG{0}, ULONG(png.size())}) {
    ULONG before = 0, after = 0;
    result = Poisoned();
    const ClientBitmap fromStream =
        Read(client_load_stream(png.data(), UINT(png.size()), position, &options, &result, &before, &after));
    EXPECT_EQ(fromStream.checksum, fromFile.checksum) << position;
    EXPECT_EQ(result.LoaderUsed, 4) << position;
    EXPECT_EQ(after, before) << position;
  }
}

TEST_F(LibraryImagingComponent, TheClientsOwnStreamFromItsPosition) {
  // The picture stands 100 bytes into the client's stream: the imaging
  // component (alone: the FreeImage step would copy the stream from its
  // beginning) decodes from there on, although Wine's decoders read from
  // offset 0 of whatever stream they are given.
  const auto png = ReadFile(testing_support::Corpus(Png));
  std::vector<std::uint8_t> bytes(100, 0xEE);
  bytes.insert(bytes.end(), png.begin(), png.end());
  testing_support::ClientStream stream(bytes);
  LARGE_INTEGER offset{};
  offset.QuadPart = 100;
  stream.Seek(offset, STREAM_SEEK_SET, nullptr);
  const TLoadOptionsEx options = Options(4);
  TLoadResultEx result = Poisoned();
  const ClientBitmap bitmap = Read(KVN_LoadImageFromStreamEx(&stream, &options, &result));
  ASSERT_TRUE(bitmap.valid);
  EXPECT_EQ(bitmap.checksum, Read(client_load_file(Path(Png).c_str(), nullptr, nullptr)).checksum);
  EXPECT_EQ(result.LoaderUsed, 4);
  EXPECT_EQ(stream.References(), 1u);
  EXPECT_GT(stream.Reads(), 0u);
}

TEST_F(LibraryImagingComponent, TargetSizeThroughTheImagingComponent) {
  // Without FreeImage no result is fitted: the decoded size stays.
  const TLoadOptionsEx options = Options(7, 16, 16);
  TLoadResultEx result = Poisoned();
  const ClientBitmap bitmap = Read(client_load_file(Path(Png).c_str(), &options, &result));
  ASSERT_TRUE(bitmap.valid);
  EXPECT_EQ(bitmap.width, 256);
  EXPECT_EQ(result.LoaderUsed, 4);
}

TEST_F(LibraryImagingComponent, SaveAndInfo) {
  ScratchDir dir;
  HBITMAP bitmap = KVN_LoadImage(Wide(testing_support::Corpus(Png)).c_str());
  ASSERT_NE(bitmap, nullptr);
  // The imaging component writes the container the format selects, whatever
  // the name; FreeImage, missing, writes nothing.
  ASSERT_EQ(KVN_SaveImage(Wide(dir / "a.bmp").c_str(), bitmap, 13, 0, 2, 0), -1);
  EXPECT_EQ(Magic(dir / "a.bmp"), "\x89PNG");
  ASSERT_EQ(KVN_SaveImage(Wide(dir / "b.png").c_str(), bitmap, 36, 0, 2, 0), -1);
  EXPECT_EQ(Magic(dir / "b.png").substr(0, 2), "BM");
  EXPECT_EQ(KVN_SaveImage(Wide(dir / "c.png").c_str(), bitmap, 13, 0, 1, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "c.png"));
  EXPECT_EQ(KVN_SaveImage(Wide(dir / "missing" / "d.png").c_str(), bitmap, 13, 0, 2, 0), 0);
  EXPECT_NE(DeleteObject(bitmap), 0) << "the caller's handle survives";

  // Header information from the imaging component: no format code (that
  // would be FreeImage's), the size and depth of the first frame.
  int32_t format = 99, width = 99, height = 99, depth = 99;
  ASSERT_EQ(KVN_ImageInfo(Wide(testing_support::Corpus(Png)).c_str(), &format, &width, &height, &depth), -1);
  EXPECT_EQ(format, -1);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  EXPECT_EQ(depth, 32);
  // Wine's PNG encoder writes the premultiplied picture as 24-bit colour.
  ASSERT_EQ(KVN_ImageInfo(Wide(dir / "a.bmp").c_str(), &format, &width, &height, &depth), -1);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(depth, 24);
  EXPECT_EQ(KVN_ImageInfo(Wide(dir / "none.png").c_str(), &format, &width, &height, &depth), 0);
  // Without FreeImage no file is converted.
  EXPECT_EQ(KVN_FILoadRescaleSave(Wide(dir / "a.bmp").c_str(), Wide(dir / "e.png").c_str(), 13, 0, 0, 0, 5, 1, 1, 0),
            0);
  EXPECT_FALSE(std::filesystem::exists(dir / "e.png"));
}

TEST_F(LibraryImagingComponent, NonAsciiFileNames) {
  ScratchDir dir;
  const auto png = ReadFile(testing_support::Corpus(Png));
  const std::filesystem::path name = dir.path() / std::filesystem::path(u"Bild \u00E5\u00DF \u5199\u771F \U0001F4F7.png");
  testing_support::WriteFile(name, png.data(), png.size());
  TLoadResultEx result = Poisoned();
  const TLoadOptionsEx options = Options();
  HBITMAP bitmap = KVN_LoadImageEx(Wide(name).c_str(), &options, &result);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(result.LoaderUsed, 4);
  int32_t format = 0, width = 0, height = 0, depth = 0;
  EXPECT_EQ(KVN_ImageInfo(Wide(name).c_str(), &format, &width, &height, &depth), -1);
  EXPECT_EQ(width, 256);
  const std::filesystem::path saved = dir.path() / std::filesystem::path(u"\u00C9t\u00E9 \u5199\u771F.png");
  EXPECT_EQ(KVN_SaveImage(Wide(saved).c_str(), bitmap, 13, 0, 2, 0), -1);
  EXPECT_EQ(Magic(saved), "\x89PNG");
  DeleteObject(bitmap);
}

TEST_F(LibraryImagingComponent, AnyThreadWhateverItsApartment) {
  // The test's thread joins a single-threaded apartment; new threads start
  // without any: the exports answer on all of them.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const ClientBitmap here = Read(client_load_file(Path(Png).c_str(), nullptr, nullptr));
  EXPECT_TRUE(here.valid);
  for (int round = 0; round < 2; ++round) {
    ClientBitmap there{};
    std::thread([&] { there = Read(client_load_file(Path(Png).c_str(), nullptr, nullptr)); }).join();
    EXPECT_TRUE(there.valid) << round;
    EXPECT_EQ(there.checksum, here.checksum) << round;
  }
  CoUninitialize();
}
