// Helpers of the LibRaw back end's tests: a stub LibRaw put in the real one's
// place for one test, bitmaps whose untouched state can be checked, and a
// digest of a decoded picture.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "libraw/LibRawLoader.h"
#include "vcl/Graphics.h"
#include "win32/kernel.h"

namespace libraw_testing {

// The stubs' file name: the real LibRaw's, as the loader would look for it.
#ifdef _WIN32
inline constexpr auto StubFileName = "libraw.dll";
#else
inline constexpr auto StubFileName = "libraw_r.so";
#endif

// Loads the stub of the given folder in place of LibRaw, and the real LibRaw
// again at the end of the test.
class StubLibRaw {
 public:
  explicit StubLibRaw(const std::string& folder) {
    const auto path = testing_support::StubDir() / folder / StubFileName;
    LibRawLoader::UnloadLibRawLibrary();
    loaded_ = LibRawLoader::LoadLibRawLibrary(testing_support::U16(path));
#ifdef _WIN32
    self_ = GetModuleHandleW(path.c_str());  // the loader's reference keeps it
#else
    self_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
  }
  ~StubLibRaw() {
#ifndef _WIN32
    if (self_ != nullptr) dlclose(self_);
#endif
    LibRawLoader::UnloadLibRawLibrary();
    EXPECT_TRUE(LibRawLoader::LoadLibRawLibrary());
  }
  StubLibRaw(const StubLibRaw&) = delete;
  StubLibRaw& operator=(const StubLibRaw&) = delete;

  bool Loaded() const { return loaded_ && self_ != nullptr; }
  // One of the stub's exported counters or controls.
  template <class T = int>
  T& Var(const char* name) const {
#ifdef _WIN32
    void* address = reinterpret_cast<void*>(GetProcAddress(self_, name));
#else
    void* address = dlsym(self_, name);
#endif
    if (address == nullptr) throw std::runtime_error(std::string("stub lacks ") + name);
    return *static_cast<T*>(address);
  }

 private:
  bool loaded_ = false;
#ifdef _WIN32
  HMODULE self_ = nullptr;
#else
  void* self_ = nullptr;
#endif
};

// A 3 x 2 bitmap with a marked first pixel, to show that a failed load left
// it alone.
inline void MarkBitmap(vcl::TBitmap& bitmap) {
  bitmap.SetPixelFormat(vcl::pf32bit);
  bitmap.SetSize(3, 2);
  const unsigned char mark[4] = {1, 2, 3, 4};
  std::memcpy(bitmap.ScanLine(0), mark, 4);
}

inline ::testing::AssertionResult IsMarked(vcl::TBitmap& bitmap) {
  if (bitmap.Width() != 3 || bitmap.Height() != 2 || bitmap.PixelFormat() != vcl::pf32bit)
    return ::testing::AssertionFailure() << "bitmap is " << bitmap.Width() << " x " << bitmap.Height();
  const unsigned char mark[4] = {1, 2, 3, 4};
  if (std::memcmp(bitmap.ScanLine(0), mark, 4) != 0) return ::testing::AssertionFailure() << "mark overwritten";
  return ::testing::AssertionSuccess();
}

// A digest of the pixels, row by row, and whether every alpha byte is 255.
struct TPictureDigest {
  std::uint64_t hash = 14695981039346656037ull;
  bool opaque = true;
  bool operator==(const TPictureDigest&) const = default;
};

inline TPictureDigest Digest(vcl::TBitmap& bitmap) {
  TPictureDigest digest;
  const auto rowBytes = static_cast<size_t>(bitmap.Width()) * 4;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* row = static_cast<const unsigned char*>(bitmap.ScanLine(y));
    for (size_t i = 0; i < rowBytes; ++i) {
      digest.hash = (digest.hash ^ row[i]) * 1099511628211ull;
      if (i % 4 == 3 && row[i] != 255) digest.opaque = false;
    }
  }
  return digest;
}

}  // namespace libraw_testing
