// Shared by the tests that go through the exports: options records, corpus
// bytes, and a check that a test leaves no GDI object or file descriptor
// (on Windows: live bitmap or kernel handle) behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "c_client.h"
#ifdef _WIN32
#include "WindowsResources.h"
#else
#include <sys/socket.h>
#endif

namespace library_testing {

inline TLoadOptionsEx Options(int32_t loaders = 7, int32_t width = 0, int32_t height = 0, int32_t keep = 1,
                              int32_t dontResize = 1, int32_t resampler = 5, int32_t jpegHint = 0,
                              int32_t cwb = 1, int32_t half = 0) {
  return TLoadOptionsEx{loaders, width, height, keep, dontResize, resampler, jpegHint, cwb, half};
}

inline TLoadResultEx Poisoned() { return TLoadResultEx{-7, -7, -7, -7, -7}; }

inline std::string Path(const std::string& relative) { return testing_support::Corpus(relative).string(); }

#ifdef _WIN32
// GDI's own count is 0 under Wine: the live bitmaps are counted instead.
inline long GdiObjects() { return testing_support::LiveBitmaps(); }
inline long OpenDescriptors() { return testing_support::OpenHandles(); }

// The first call starts the back ends, and the first use of each codec and of
// the screen's device context sets up what the process keeps for the later
// ones (modules, threads, the default bitmap): done once, before anything is
// counted.
inline void SetUpWhatTheProcessKeeps() {
  static const bool done = [] {
    const auto png = testing_support::Corpus("png/misc/libpng-rgb-alpha-8-sRGB.png");
    const auto bytes = testing_support::ReadFile(png);
    const auto scratch = std::filesystem::temp_directory_path() / "korvane-warm-up.img";
    ClientBitmap ignored{};
    HBITMAP bitmap = client_load_file(png.string().c_str(), nullptr, nullptr);
    for (const int32_t format : {0, 2, 13, 18, 25}) KVN_SaveImage(testing_support::Wide(scratch).c_str(), bitmap, format, 0, 2, 0);
    client_read_and_delete(bitmap, &ignored);
    int32_t value = 0;
    KVN_ImageInfo(testing_support::Wide(png).c_str(), &value, &value, &value, &value);
    client_read_and_delete(client_load_memory(bytes.data(), bytes.size(), nullptr, nullptr), &ignored);
    ULONG before = 0, after = 0;
    client_read_and_delete(client_load_stream(bytes.data(), UINT(bytes.size()), 0, nullptr, nullptr, &before, &after),
                           &ignored);
    std::error_code error;
    std::filesystem::remove(scratch, error);
    return true;
  }();
  (void)done;
}
#else
inline void SetUpWhatTheProcessKeeps() {}

inline DWORD GdiObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }

// The descriptors a call may have left open. The library keeps its worker
// processes from one call to the next, each with a socket and two shared
// regions: those are its own, counted apart (tests/isolation bounds them).
inline bool WorkerDescriptor(const std::filesystem::path& fd) {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink(fd, error).string();
  if (target.starts_with("/memfd:korvane-region")) return true;
  int type = 0;
  socklen_t length = sizeof type;
  return target.starts_with("socket:") &&
         ::getsockopt(std::stoi(fd.filename().string()), SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
         type == SOCK_SEQPACKET;
}

inline size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    if (!WorkerDescriptor(entry.path())) ++count;
  return count;
}
#endif

// Every test of this fixture must give back its GDI objects and descriptors.
class NoResourcesLeft : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpWhatTheProcessKeeps();
    gdi_ = GdiObjects();
    fds_ = OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(GdiObjects(), gdi_) << "GDI objects left behind";
    EXPECT_EQ(OpenDescriptors(), fds_) << "file descriptors left behind";
  }

 private:
  decltype(GdiObjects()) gdi_ = 0;
  decltype(OpenDescriptors()) fds_ = 0;
};

// Loads and reads back through the C client; the bitmap is deleted.
inline ClientBitmap Read(HBITMAP bitmap) {
  ClientBitmap out{};
  client_read_and_delete(bitmap, &out);
  return out;
}

// A bitmap's size and pixels as 32-bit BGRA, top row first, read through
// GDI; the bitmap stays the caller's. Empty when it cannot be read.
struct TPixels {
  LONG width = 0, height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* At(LONG x, LONG y) const { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

inline TPixels ReadPixels(HBITMAP bitmap) {
  TPixels pixels;
  BITMAP description{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof description, &description) == 0) return pixels;
  pixels.width = description.bmWidth;
  pixels.height = description.bmHeight;
  pixels.bgra.resize(static_cast<size_t>(pixels.width) * pixels.height * 4);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(pixels.height), pixels.bgra.data(), &info, DIB_RGB_COLORS) !=
      pixels.height)
    pixels = {};
  ReleaseDC(nullptr, dc);
  return pixels;
}

}  // namespace library_testing
