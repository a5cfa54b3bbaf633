// Bad arguments through the exports: names that cannot be opened or are not
// well-formed UTF-16, target sizes out of any sensible range, unknown
// filters, format codes, engines and bit depths, handles and streams that
// are not what they should be. Each call answers, and nothing the caller had
// is lost.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "ClientStream.h"
#include "LibraryTestSupport.h"

using namespace library_testing;
using testing_support::ClientStream;
using testing_support::Corpus;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

namespace fs = std::filesystem;

const char* const Png = "png/pngsuite/basn2c08.png";  // 32 x 32, 24 bits
const char* const Raw = "raw/czkawka_test_raw_tiny.dng";
const char* const Icon = "other/ico/pillow-hopper.ico";  // only the imaging component takes icons by name

class BadArguments : public NoResourcesLeft {
 protected:
  ScratchDir scratch_;

  // A file at the destination that a failed save must leave as it was.
  fs::path Existing(const std::string& name) {
    const auto path = scratch_ / name;
    testing_support::WriteFile(path, "keep", 4);
    return path;
  }
  static std::string Content(const fs::path& path) {
    const auto bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
  }
};

// Size of what a load gave, the bitmap deleted; 0 x 0 for none.
std::pair<LONG, LONG> SizeOf(HBITMAP bitmap) {
  const ClientBitmap read = Read(bitmap);
  if (bitmap != nullptr) {
    EXPECT_TRUE(read.valid && read.deleted);
  }
  return {read.width, read.height};
}

}  // namespace

TEST_F(BadArguments, NamesThatOpenNothing) {
  const auto png = ReadFile(Corpus(Png));
  const auto file = scratch_ / "picture.png";
  testing_support::WriteFile(file, png.data(), png.size());
  const std::u16string names[] = {
      u"",
      U16(scratch_ / "missing.png"),
      U16(scratch_ / "missing.nef"),       // a RAW name goes to LibRaw first
      U16(scratch_.path()),                // a folder
      U16(file) + u"/inside.png",          // a file taken for a folder
      U16(scratch_ / std::string(5000, 'x')),  // longer than any path
      u"\xD800\xDC00\xDFFF/\xDBFF.nef",   // ill-formed, and no such file
  };
  const TLoadOptionsEx options = Options();
  for (const auto& name : names) {
    SCOPED_TRACE(testing::Message() << name.size() << " units");
    TLoadResultEx result = Poisoned();
    EXPECT_EQ(KVN_LoadImage(name.c_str()), nullptr);
    EXPECT_EQ(KVN_LoadImageEx(name.c_str(), &options, &result), nullptr);
    int32_t format = 0, width = 0, height = 0, depth = 0;
    EXPECT_EQ(KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth), 0);
    EXPECT_EQ(KVN_FILoadRescaleSave(name.c_str(), U16(scratch_ / "out.png").c_str(), KVN_FIF_PNG, 0, 0, 0, 0, 0, 0, 0),
              0);
    EXPECT_FALSE(fs::exists(scratch_ / "out.png"));
  }
  EXPECT_EQ(KVN_LoadImage(nullptr), nullptr);
  int32_t format = 0, width = 0, height = 0, depth = 0;
  EXPECT_EQ(KVN_ImageInfo(nullptr, &format, &width, &height, &depth), 0);
  EXPECT_EQ(KVN_FILoadRescaleSave(nullptr, nullptr, KVN_FIF_PNG, 0, 0, 0, 0, 0, 0, 0), 0);
}

// A file its reader may not open. Root may open any file, so under root the
// load runs in a child process that has given up root first.
TEST_F(BadArguments, AFileWithoutReadPermission) {
  const auto png = ReadFile(Corpus(Png));
  const auto file = scratch_ / "picture.png";
  testing_support::WriteFile(file, png.data(), png.size());
  ::chmod(file.c_str(), 0);
  const std::u16string name = U16(file);
  const TLoadOptionsEx options = Options();
  const auto opensNothing = [&] {
    TLoadResultEx result = Poisoned();
    int32_t format = 0, width = 0, height = 0, depth = 0;
    const HBITMAP plain = KVN_LoadImage(name.c_str());
    const HBITMAP extended = KVN_LoadImageEx(name.c_str(), &options, &result);
    const bool nothing =
        plain == nullptr && extended == nullptr && KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth) == 0;
    SizeOf(plain);
    SizeOf(extended);
    return nothing;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(opensNothing());
    return;
  }
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    constexpr uid_t Nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
        ::setresuid(Nobody, Nobody, Nobody) != 0)
      ::_exit(2);
    ::_exit(opensNothing() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "running as root and cannot give it up in a child process";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a load or the header query answered for a file it may not read";
}

// A lone surrogate becomes U+FFFD on the way to the file system, for reading
// and writing alike, in the name and in the extension.
TEST_F(BadArguments, IllFormedUtf16NamesMeetTheReplacementCharacter) {
  const auto png = ReadFile(Corpus(Png));
  testing_support::WriteFile(scratch_ / "lone\xEF\xBF\xBD.png", png.data(), png.size());
  const auto dir = U16(scratch_.path());
  for (const std::u16string& name : {dir + u"/lone\xD800.png", dir + u"/lone\xDC00.png"}) {
    EXPECT_EQ(SizeOf(KVN_LoadImage(name.c_str())), std::make_pair(LONG{32}, LONG{32}));
    int32_t format = 0, width = 0, height = 0, depth = 0;
    EXPECT_EQ(KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth), -1);
    EXPECT_EQ(width, 32);
  }
  const HBITMAP bitmap = KVN_LoadImage(U16(Corpus(Png)).c_str());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(KVN_SaveImage((dir + u"/saved\xDBFF.bmp").c_str(), bitmap, KVN_FIF_BMP, KVN_FIF_BMP, 0, 0), -1);
  EXPECT_TRUE(fs::exists(scratch_ / "saved\xEF\xBF\xBD.bmp"));
  // A lone surrogate in a RAW-looking extension, which is lower-cased.
  testing_support::WriteFile(scratch_ / "photo.NE\xEF\xBF\xBD", png.data(), png.size());
  EXPECT_EQ(SizeOf(KVN_LoadImage((dir + u"/photo.NE\xDFFF").c_str())), std::make_pair(LONG{32}, LONG{32}));
  SizeOf(bitmap);
}

// Target sizes that name no sensible picture: the picture comes at its own
// size, from every back end. A box of 2^31 - 1 by 1 is sensible when the
// aspect ratio is kept: one pixel.
TEST_F(BadArguments, TargetSizesOutOfRange) {
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{-1, -1}, {-100, 50}, {50, -100}, {0, 100}, {100, 0}, {INT32_MIN, INT32_MIN},
                        {INT32_MAX, INT32_MAX}, {INT32_MAX, 1}, {1, INT32_MAX}};
  for (const char* file : {Png, Raw, Icon}) {
    const auto name = U16(Corpus(file));
    const auto natural = SizeOf(KVN_LoadImage(name.c_str()));
    ASSERT_GT(natural.first, 0) << file;
    for (const Size size : sizes) {
      const bool thin = (size.width == INT32_MAX) != (size.height == INT32_MAX);
      for (const int32_t keep : {0, 1}) {
        // Stretching to exactly 2^31 - 1 by 1 asks for a picture of 8 GiB:
        // a real request, not a bad argument.
        if (thin && !keep) continue;
        for (const int32_t dontResize : {0, 1}) {
          SCOPED_TRACE(testing::Message() << file << ": " << size.width << " x " << size.height << ", keep " << keep
                                          << ", don't resize " << dontResize);
          const TLoadOptionsEx options = Options(7, size.width, size.height, keep, dontResize);
          TLoadResultEx result = Poisoned();
          EXPECT_EQ(SizeOf(KVN_LoadImageEx(name.c_str(), &options, &result)),
                    thin ? std::make_pair(LONG{1}, LONG{1}) : natural);
        }
      }
    }
  }
}

// Filters FreeImage does not know: the picture is still there, fitted or
// not, and the conversion answers.
TEST_F(BadArguments, UnknownFilters) {
  for (const int32_t filter : {-1, 6, 99, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(filter);
    for (const char* file : {Png, Icon}) {
      const TLoadOptionsEx options = Options(7, 64, 64, 1, 0, filter);
      TLoadResultEx result = Poisoned();
      const auto size = SizeOf(KVN_LoadImageEx(U16(Corpus(file)).c_str(), &options, &result));
      EXPECT_GT(size.first, 0) << file;
    }
    const auto out = scratch_ / "out.png";
    if (KVN_FILoadRescaleSave(U16(Corpus(Png)).c_str(), U16(out).c_str(), KVN_FIF_PNG, 0, 64, 64, filter, 1, 0, 0)) {
      int32_t format = 0, width = 0, height = 0, depth = 0;
      EXPECT_EQ(KVN_ImageInfo(U16(out).c_str(), &format, &width, &height, &depth), -1);
    }
  }
}

// Format codes no encoder has, and engine numbers other than the two: a
// FreeImage save of an unknown code fails and costs the caller nothing; the
// imaging component writes its default container; every other engine number
// means FreeImage.
TEST_F(BadArguments, UnknownFormatCodesAndEngines) {
  const HBITMAP bitmap = KVN_LoadImage(U16(Corpus(Png)).c_str());
  ASSERT_NE(bitmap, nullptr);
  for (const int32_t format : {-1, 37, 99, INT32_MIN, INT32_MAX}) {
    for (const int32_t engine : {0, 1, -1, 3, INT32_MAX}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", engine " << engine);
      const auto kept = Existing("kept.png");
      EXPECT_EQ(KVN_SaveImage(U16(kept).c_str(), bitmap, format, KVN_FIF_BMP, engine, 0), 0);
      EXPECT_EQ(Content(kept), "keep");
    }
    const auto written = scratch_ / "written.img";
    EXPECT_EQ(KVN_SaveImage(U16(written).c_str(), bitmap, format, KVN_FIF_BMP, 2, 0), -1);
    EXPECT_EQ(Content(written).substr(0, 2), "BM");

    const auto kept = Existing("converted.png");
    EXPECT_EQ(KVN_FILoadRescaleSave(U16(Corpus(Png)).c_str(), U16(kept).c_str(), format, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Content(kept), "keep");
  }
  // Odd flags are FreeImage's business; the call answers.
  for (const int32_t flags : {-1, INT32_MIN, INT32_MAX})
    KVN_SaveImage(U16(scratch_ / "flags.png").c_str(), bitmap, KVN_FIF_PNG, flags, 0, 0);
  SizeOf(bitmap);
}

// Depths other than 24 and 32 convert nothing.
TEST_F(BadArguments, UnknownBitDepths) {
  for (const int32_t depth : {-1, 0, 1, 8, 16, 48, 99, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(depth);
    const auto out = scratch_ / "out.png";
    ASSERT_EQ(KVN_FILoadRescaleSave(U16(Corpus(Png)).c_str(), U16(out).c_str(), KVN_FIF_PNG, 0, 0, 0, 0, 0, 0, depth),
              -1);
    int32_t format = 0, width = 0, height = 0, bits = 0;
    EXPECT_EQ(KVN_ImageInfo(U16(out).c_str(), &format, &width, &height, &bits), -1);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(bits, 24);  // the source's depth
  }
}

// Handles that are no bitmap, or no longer one.
TEST_F(BadArguments, HandlesThatAreNoBitmap) {
  const HBITMAP deleted = KVN_LoadImage(U16(Corpus(Png)).c_str());
  ASSERT_NE(deleted, nullptr);
  ASSERT_TRUE(DeleteObject(deleted));
  const HDC screen = GetDC(nullptr);
  for (const HBITMAP handle : {HBITMAP{}, deleted, reinterpret_cast<HBITMAP>(screen),
                               reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0x12345))}) {
    for (const int32_t engine : {0, 2}) {
      const auto kept = Existing("kept.png");
      EXPECT_EQ(KVN_SaveImage(U16(kept).c_str(), handle, 13, KVN_FIF_BMP, engine, 0), 0);
      EXPECT_EQ(Content(kept), "keep");
    }
  }
  ReleaseDC(nullptr, screen);
}

TEST_F(BadArguments, MemoryBlocksAndRecords) {
  const auto png = ReadFile(Corpus(Png));
  const TLoadOptionsEx options = Options();
  TLoadResultEx result = Poisoned();
  EXPECT_EQ(KVN_LoadImageFromMemory(nullptr, 0), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemory(nullptr, png.size()), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemory(png.data(), 0), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemory(png.data(), 1), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemoryEx(nullptr, png.size(), &options, &result), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemoryEx(png.data(), png.size(), nullptr, &result), nullptr);
  EXPECT_EQ(KVN_LoadImageFromMemoryEx(png.data(), png.size(), &options, nullptr), nullptr);
  EXPECT_EQ(KVN_LoadImageEx(U16(Corpus(Png)).c_str(), nullptr, &result), nullptr);
  EXPECT_EQ(KVN_LoadImageEx(U16(Corpus(Png)).c_str(), &options, nullptr), nullptr);
  int32_t value = 0;
  EXPECT_EQ(KVN_ImageInfo(U16(Corpus(Png)).c_str(), nullptr, &value, &value, &value), 0);
  EXPECT_EQ(KVN_ImageInfo(U16(Corpus(Png)).c_str(), &value, &value, &value, nullptr), 0);
  EXPECT_EQ(result.OriginalWidth, -7);  // never touched
}

// Streams that are not what they claim: no IStream at all, reads that fail,
// a size far beyond what they hold. The caller's references come back.
TEST_F(BadArguments, StreamsThatMisbehave) {
  const auto png = ReadFile(Corpus(Png));
  const TLoadOptionsEx options = Options();
  TLoadResultEx result = Poisoned();
  EXPECT_EQ(KVN_LoadImageFromStream(nullptr), nullptr);
  EXPECT_EQ(KVN_LoadImageFromStreamEx(nullptr, &options, &result), nullptr);

  // A COM object that offers no stream.
  class NotAStream final : public IUnknown {
   public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      *ppv = nullptr;
      if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
      *ppv = this;
      AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
  } object;
  EXPECT_EQ(KVN_LoadImageFromStream(&object), nullptr);
  EXPECT_EQ(KVN_LoadImageFromStreamEx(&object, &options, &result), nullptr);
  EXPECT_EQ(object.refs, 1u);

  ClientStream failing({png.begin(), png.end()});
  failing.FailReads();
  EXPECT_EQ(KVN_LoadImageFromStream(&failing), nullptr);
  EXPECT_EQ(failing.References(), 1u);

  // A read error fails the step that meets it, not the call: the other back
  // ends are tried and the result is written as for any failed load. A JPEG
  // whose reads fail halfway is no picture for any back end.
  const auto jpeg = ReadFile(Corpus("jpeg/pillow-flower.jpg"));
  for (const std::int32_t loaders : {2, 4, 7}) {
    SCOPED_TRACE(loaders);
    const TLoadOptionsEx some = Options(loaders);
    result = Poisoned();
    EXPECT_EQ(KVN_LoadImageFromStreamEx(&failing, &some, &result), nullptr);
    EXPECT_EQ(result.ImageFormat, KVN_FIF_UNKNOWN);
    EXPECT_EQ(result.LoaderUsed, 0);
    ClientStream halfway({jpeg.begin(), jpeg.end()});
    halfway.FailReadsFrom(jpeg.size() / 2);
    result = Poisoned();
    EXPECT_EQ(KVN_LoadImageFromStreamEx(&halfway, &some, &result), nullptr);
    EXPECT_EQ(result.OriginalWidth, 0);
    EXPECT_EQ(result.LoaderUsed, 0);
    EXPECT_EQ(halfway.References(), 1u);
  }

  // The size a stream claims is no promise: nothing is made ready for it, and
  // what the stream holds is read to its end. (Through the stream adapter
  // sizes pass in 32 bits: these claims arrive as sizes below what the
  // stream holds.)
  for (const std::uint64_t claimed : {std::uint64_t{1} << 32, std::uint64_t{1} << 40, std::uint64_t{1} << 62}) {
    SCOPED_TRACE(claimed);
    ClientStream boasting({png.begin(), png.end()});
    boasting.ClaimSize(claimed);
    EXPECT_EQ(SizeOf(KVN_LoadImageFromStreamEx(&boasting, &options, &result)), std::make_pair(LONG{32}, LONG{32}));
    EXPECT_EQ(result.LoaderUsed, KVN_LOADER_FREEIMAGE);
    EXPECT_EQ(boasting.References(), 1u);
  }
  // A stream that ends before the size it claims has failed to read.
  ClientStream shortOfItsClaim({png.begin(), png.end()});
  shortOfItsClaim.ClaimSize(std::uint64_t{1} << 30);
  EXPECT_EQ(KVN_LoadImageFromStreamEx(&shortOfItsClaim, &options, &result), nullptr);
  EXPECT_EQ(shortOfItsClaim.References(), 1u);
}
