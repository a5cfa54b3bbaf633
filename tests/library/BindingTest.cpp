// The client binding against the real library and against a library lacking
// one export.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "TestSupport.h"
#include "library/KorvaneLibraryDefs.h"

using namespace KorvaneLibraryDefs;
using testing_support::Wide;

namespace {

#ifdef _WIN32
constexpr auto LibraryFileName = "KorvaneLibrary.dll";
constexpr LPCWSTR MissingLibrary = L"KorvaneNoSuchLibrary.dll";
// Only looks the module up among those already in the process; it loads nothing.
bool StillLoaded(const std::filesystem::path& file) { return GetModuleHandleW(file.c_str()) != nullptr; }
#else
constexpr auto LibraryFileName = "libKorvaneLibrary.so.1";
constexpr LPCWSTR MissingLibrary = u"libKorvaneNoSuchLibrary.so.1";
// RTLD_NOLOAD makes dlopen return null for a library that is not resident instead of loading it.
bool StillLoaded(const std::filesystem::path& file) { return dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr; }
#endif

// Leaves out KVN_ImageInfoEx, KVN_ConvertImage and KVN_FormatCanWrite, because a library without
// them must still count as bound.
bool AllBound() {
  return KVN_ImageInfo && KVN_LoadImage && KVN_LoadImageEx && KVN_LoadImageFromMemory &&
         KVN_LoadImageFromMemoryEx && KVN_LoadImageFromStream && KVN_LoadImageFromStreamEx && KVN_SaveImage &&
         KVN_FILoadRescaleSave;
}

// Leaves the binding as start-up made it: the real library bound.
class Binding : public ::testing::Test {
 protected:
  // Runs even after a test stopped at a failed ASSERT, so the next one, in whatever order, finds
  // the library loaded as its first assertion demands.
  void TearDown() override {
    if (!KorvaneLibraryLoaded) {
      ASSERT_TRUE(LoadKorvaneLibrary());
    }
  }
};

}  // namespace

TEST_F(Binding, StartUpBindsTheRealLibrary) {
  ASSERT_TRUE(KorvaneLibraryLoaded);
  EXPECT_NE(KorvaneLibraryHandle, nullptr);
  EXPECT_TRUE(AllBound());
  EXPECT_TRUE(KVN_ImageInfoEx && KVN_ConvertImage && KVN_FormatCanWrite) << "the added exports";
  HBITMAP bitmap = KVN_LoadImage(Wide(testing_support::Corpus("png/misc/vips-sample.png")).c_str());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_NE(DeleteObject(bitmap), 0);
}

TEST_F(Binding, UnloadTwiceAndTheVariablesKeepTheirAddresses) {
  ASSERT_TRUE(KorvaneLibraryLoaded);
  // Kept to compare after the unload. Since the variables are not cleared then,
  // KorvaneLibraryLoaded tells whether the library is there, and a non-null pointer does not.
  const auto loadImage = KVN_LoadImage;
  const auto convert = KVN_FILoadRescaleSave;
  EXPECT_TRUE(UnloadKorvaneLibrary());
  EXPECT_FALSE(KorvaneLibraryLoaded);
  EXPECT_EQ(KorvaneLibraryHandle, nullptr);
  EXPECT_EQ(KVN_LoadImage, loadImage);
  EXPECT_EQ(KVN_FILoadRescaleSave, convert);
  EXPECT_FALSE(UnloadKorvaneLibrary());
  // Loading again works.
  EXPECT_TRUE(LoadKorvaneLibrary());
  EXPECT_TRUE(KorvaneLibraryLoaded);
}

TEST_F(Binding, LibraryLackingOneExportIsReleased) {
  ASSERT_TRUE(UnloadKorvaneLibrary());
  const auto stub = testing_support::StubDir() / "library-no-convert" / LibraryFileName;
  // Without this check a stub that was never built would pass the test, since a missing file makes
  // the load return false as well.
  ASSERT_TRUE(std::filesystem::exists(stub));
  EXPECT_FALSE(LoadKorvaneLibraryFrom(Wide(stub).c_str()));
  EXPECT_FALSE(KorvaneLibraryLoaded);
  EXPECT_EQ(KorvaneLibraryHandle, nullptr);
  // The unload above left the real library's address in this variable, so null shows that the
  // failed load overwrote it.
  EXPECT_EQ(KVN_FILoadRescaleSave, nullptr);
  EXPECT_NE(KVN_SaveImage, nullptr);  // the first eight were found
  // The file was let go again.
  EXPECT_FALSE(StillLoaded(stub));
  EXPECT_FALSE(UnloadKorvaneLibrary());
}

TEST_F(Binding, LibraryWithTheNineAloneStillBinds) {
  ASSERT_TRUE(UnloadKorvaneLibrary());
  const auto stub = testing_support::StubDir() / "library-nine" / LibraryFileName;
  ASSERT_TRUE(std::filesystem::exists(stub));
  EXPECT_TRUE(LoadKorvaneLibraryFrom(Wide(stub).c_str()));
  EXPECT_TRUE(AllBound());
  // These three held the real library's addresses until now; a load that merely skipped absent
  // exports would leave them pointing into the unloaded library.
  EXPECT_EQ(KVN_ImageInfoEx, nullptr);
  EXPECT_EQ(KVN_ConvertImage, nullptr);
  EXPECT_EQ(KVN_FormatCanWrite, nullptr);
  EXPECT_TRUE(UnloadKorvaneLibrary());
}

TEST_F(Binding, NoLibraryFound) {
  ASSERT_TRUE(UnloadKorvaneLibrary());
  EXPECT_FALSE(LoadKorvaneLibraryFrom(MissingLibrary));
  EXPECT_FALSE(KorvaneLibraryLoaded);
  EXPECT_EQ(KorvaneLibraryHandle, nullptr);
}
