// The availability rule of the LibRaw binding: the real library, no library,
// unloading, a stub whose libraw_init fails and a stub lacking an entry
// point; and where a bare file name is looked for.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <libraw/libraw_version.h>

#include <filesystem>

#include "LibRawTestSupport.h"
#include "TestSupport.h"
#include "libraw/LibRawBinding.h"
#include "libraw/LibRawLoader.h"
#include "streams/ReadMemoryStream.h"

using namespace LibRawLoader;
using libraw_testing::IsMarked;
using libraw_testing::MarkBitmap;
using libraw_testing::StubLibRaw;
using testing_support::Corpus;
using testing_support::U16;

namespace {

const auto RawFile = Corpus("raw/czkawka_test_raw_tiny.dng");

// Runs the four operations with untouched outputs -7 x -7, and checks that
// each one answers false at once.
void ExpectEveryOperationUnavailable() {
  const auto file = U16(RawFile);
  const auto data = testing_support::ReadFile(RawFile);
  int width = -7, height = -7;
  vcl::TBitmap bitmap;
  MarkBitmap(bitmap);
  ReadMemoryStream::TReadMemoryStream stream(data.data(), static_cast<std::int64_t>(data.size()));

  EXPECT_FALSE(LibRawImageInfo(file, width, height));
  EXPECT_FALSE(LibRawLoadImage(file, bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromMemory(data.data(), data.size(), bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromStream(stream, bitmap, 0, 1, width, height));
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_TRUE(IsMarked(bitmap));
  EXPECT_EQ(stream.Position(), 0);
}

}  // namespace

TEST(LibRawBinding, RealLibraryMatchesTheHeadersItWasBuiltWith) {
  ASSERT_TRUE(LibRawLoaded());
  const auto& entry = LibRawEntryPoints();
#define KORVANE_EXPECT_RESOLVED(name) EXPECT_NE(entry.name, nullptr) << #name;
  KORVANE_LIBRAW_ENTRY_POINTS(KORVANE_EXPECT_RESOLVED)
#undef KORVANE_EXPECT_RESOLVED
  // The optional one that releases working buffers early.
  EXPECT_NE(entry.libraw_recycle, nullptr);
  // The record layouts are those of the loaded library.
  EXPECT_EQ(entry.libraw_versionNumber(), LIBRAW_VERSION);
  EXPECT_STREQ(entry.libraw_version(), LIBRAW_VERSION_STR);
}

// A library under LibRaw's file name in the folder the program runs in, as
// among the files it works on, is not the one loaded.
TEST(LibRawBinding, LibraryInTheCurrentFolderIsNotLoaded) {
#ifdef _WIN32
  const auto planted = testing_support::StubDir() / "libraw-synthetic";
#else
  const auto planted = testing_support::StubDir() / "libraw-hang";
#endif
  ASSERT_TRUE(std::filesystem::exists(planted / std::filesystem::path(LibRawLibraryName())));
  ASSERT_TRUE(UnloadLibRawLibrary());
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(planted);
  const bool loaded = LoadLibRawLibrary();
  std::filesystem::current_path(previous);
  ASSERT_TRUE(loaded);
  EXPECT_STREQ(LibRawEntryPoints().libraw_version(), LIBRAW_VERSION_STR);
}

TEST(LibRawBinding, NoLibraryAndUnloadedLibraryLeaveEveryOperationAtFalse) {
  ASSERT_TRUE(UnloadLibRawLibrary());
  EXPECT_FALSE(LibRawLoaded());
  // Unloading again has nothing to free.
  EXPECT_FALSE(UnloadLibRawLibrary());
  // No operation calls into the freed library.
  ExpectEveryOperationUnavailable();

  EXPECT_FALSE(LoadLibRawLibrary(u"libkorvane-no-such-libraw.so"));
  EXPECT_FALSE(LibRawLoaded());
  EXPECT_EQ(LibRawEntryPoints().libraw_init, nullptr);
  ExpectEveryOperationUnavailable();
  // Recognition needs no library.
  EXPECT_TRUE(IsRAWFile(u"photo.nef"));

  EXPECT_TRUE(LoadLibRawLibrary());
  EXPECT_TRUE(LibRawLoaded());
}

TEST(LibRawBinding, FailingInitRaisesFromEveryOperation) {
  StubLibRaw stub("libraw-null-init");
  ASSERT_TRUE(stub.Loaded());
  const auto file = U16(RawFile);
  const auto data = testing_support::ReadFile(RawFile);
  int width = -7, height = -7;
  vcl::TBitmap bitmap;
  MarkBitmap(bitmap);
  ReadMemoryStream::TReadMemoryStream stream(data.data(), static_cast<std::int64_t>(data.size()));

  const auto expectInitFailure = [](auto&& operation, const char* what) {
    try {
      operation();
      ADD_FAILURE() << what << ": no exception";
    } catch (const vcl::Exception& e) {
      EXPECT_EQ(e.Message(), "Failed to initialize LibRaw.") << what;
    }
  };
  expectInitFailure([&] { LibRawImageInfo(file, width, height); }, "LibRawImageInfo");
  expectInitFailure([&] { LibRawLoadImage(file, bitmap, 0, 1, width, height); }, "LibRawLoadImage");
  expectInitFailure([&] { LibRawLoadImageFromMemory(data.data(), data.size(), bitmap, 0, 1, width, height); },
                    "LibRawLoadImageFromMemory");
  expectInitFailure([&] { LibRawLoadImageFromStream(stream, bitmap, 0, 1, width, height); },
                    "LibRawLoadImageFromStream");

  // Nothing written, nothing read, no handle to close.
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_TRUE(IsMarked(bitmap));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stub.Var("korvane_stub_init_calls"), 4);
  EXPECT_EQ(stub.Var("korvane_stub_open_calls"), 0);
  EXPECT_EQ(stub.Var("korvane_stub_close_calls"), 0);
}

TEST(LibRawBinding, MissingEntryPointDisablesOnlyTheOperationsThatNeedIt) {
  StubLibRaw stub("libraw-no-make-image");
  ASSERT_TRUE(stub.Loaded());
  EXPECT_TRUE(LibRawLoaded());
  const auto& entry = LibRawEntryPoints();
  EXPECT_EQ(entry.libraw_dcraw_make_mem_image, nullptr);
  EXPECT_NE(entry.libraw_adjust_sizes_info_only, nullptr);  // resolved after the missing one

  const auto file = U16(RawFile);
  const auto data = testing_support::ReadFile(RawFile);
  int width = -7, height = -7;
  vcl::TBitmap bitmap;
  MarkBitmap(bitmap);
  ReadMemoryStream::TReadMemoryStream stream(data.data(), static_cast<std::int64_t>(data.size()));
  EXPECT_FALSE(LibRawLoadImage(file, bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromMemory(data.data(), data.size(), bitmap, 0, 1, width, height));
  EXPECT_FALSE(LibRawLoadImageFromStream(stream, bitmap, 0, 1, width, height));
  EXPECT_EQ(width, -7);
  EXPECT_TRUE(IsMarked(bitmap));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stub.Var("korvane_stub_init_calls"), 0);

  // The size query needs no picture.
  EXPECT_TRUE(LibRawImageInfo(file, width, height));
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 6);
  EXPECT_EQ(stub.Var("korvane_stub_close_calls"), 1);
}

TEST(LibRawBinding, UnloadingKeepsTheThreadRuntimeThatDecodingStarted) {
  // A decode runs parallel regions; their worker threads stay behind in the
  // OpenMP runtime, which must therefore outlive LibRaw.
  vcl::TBitmap bitmap;
  int width = 0, height = 0;
  ASSERT_TRUE(LibRawLoadImage(U16(Corpus("raw/canon_550d_linear_colorchart.dng")), bitmap, 1, 1, width, height));
  ASSERT_TRUE(UnloadLibRawLibrary());
#ifdef _WIN32
  // The Windows LibRaw is built without OpenMP: nothing stays behind.
#else
  void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(runtime, nullptr);
  if (runtime != nullptr) dlclose(runtime);
#endif
  EXPECT_TRUE(LoadLibRawLibrary());
}
