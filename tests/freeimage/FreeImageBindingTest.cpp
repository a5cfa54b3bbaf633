// The availability rule of the FreeImage binding against real failure: a stub
// library lacking one entry point, no library at all, and unloading.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "win32/kernel.h"
#else
#include <dlfcn.h>
#endif

#include "TestSupport.h"
#include "freeimage/FreeImageLoader.h"

using namespace FreeImageLoader;
using testing_support::Corpus;
using testing_support::U16;

namespace {

// A file the real FreeImage reads (the Windows build has no PNG codec), and
// the library's file name.
#ifdef _WIN32
const char* const Readable = "other/bmp/bmpsuite-g24.bmp";
constexpr int ReadableFormat = FreeImage::FIF_BMP;
constexpr auto LibraryFile = "FreeImage.dll";
#else
const char* const Readable = "png/misc/pillow-hopper.png";
constexpr int ReadableFormat = FreeImage::FIF_PNG;
constexpr auto LibraryFile = "libfreeimage.so.3";
#endif

// Puts the real library back for the tests that follow.
class FreeImageBinding : public ::testing::Test {
 protected:
  void SetUp() override { UnloadFreeImageLibrary(); }
  void TearDown() override {
    UnloadFreeImageLibrary();
    ASSERT_TRUE(LoadFreeImageLibrary());
  }
};

}  // namespace

TEST_F(FreeImageBinding, RealLibraryMakesTheBackEndAvailable) {
  EXPECT_TRUE(LoadFreeImageLibrary());
  EXPECT_TRUE(FreeImageLoaded());
  EXPECT_EQ(FIGetFileType(U16(Corpus(Readable))), ReadableFormat);
}

TEST_F(FreeImageBinding, StubLackingOneUnusedEntryPointIsNeverCalled) {
  const auto stub = testing_support::StubDir() / "freeimage-no-gamma" / LibraryFile;
  ASSERT_TRUE(std::filesystem::exists(stub));
  EXPECT_FALSE(LoadFreeImageLibrary(U16(stub)));
  EXPECT_FALSE(FreeImageLoaded());

  EXPECT_EQ(FIGetFileType(U16(Corpus(Readable))), -1);
  EXPECT_EQ(FIGetFileType(u"anything.tga"), -1);

  // The stub is still loaded (the library stays until it is freed) and has
  // not been called once.
#ifdef _WIN32
  const HMODULE self = GetModuleHandleW(stub.c_str());
  ASSERT_NE(self, nullptr);
  const auto* calls = reinterpret_cast<const int*>(GetProcAddress(self, "korvane_stub_calls"));
#else
  void* self = dlopen(stub.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  const auto* calls = static_cast<const int*>(dlsym(self, "korvane_stub_calls"));
#endif
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(*calls, 0);
#ifndef _WIN32
  dlclose(self);
#endif
}

TEST_F(FreeImageBinding, NoLibraryFoundLeavesEveryRoutineAtItsFailureValue) {
  EXPECT_FALSE(LoadFreeImageLibrary(u"libkorvane-no-such-freeimage.so.3"));
  EXPECT_FALSE(FreeImageLoaded());
  EXPECT_EQ(FIGetFileType(U16(Corpus(Readable))), -1);
  EXPECT_EQ(FIGetFileType(u"photo.ico"), -1);
  EXPECT_EQ(FIFormatName(13), u"Portable Network Graphics");  // needs no library
  EXPECT_FALSE(UnloadFreeImageLibrary());
}

TEST_F(FreeImageBinding, UnloadingTwice) {
  ASSERT_TRUE(LoadFreeImageLibrary());
  EXPECT_TRUE(UnloadFreeImageLibrary());
  EXPECT_FALSE(FreeImageLoaded());
  EXPECT_FALSE(UnloadFreeImageLibrary());
  EXPECT_EQ(FIGetFileType(U16(Corpus(Readable))), -1);
}
