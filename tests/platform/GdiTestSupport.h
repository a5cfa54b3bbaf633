// Building DIBs for the GDI and bitmap tests, and a fixture that checks that
// a test leaves no GDI object behind.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "win32/gdi.h"
#ifdef _WIN32
#include "WindowsResources.h"
#endif

namespace gdi_testing {

#ifdef _WIN32
// GDI's own count is 0 under Wine: the live bitmaps are counted instead. The
// first use of the screen's device contexts makes the default bitmaps the
// process keeps with them: done once, before anything is counted.
inline long LiveObjects() {
  static const bool warm = [] {
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP device = CreateCompatibleBitmap(screen, 2, 2);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    DWORD pixels[4] = {};
    GetDIBits(screen, device, 0, 2, pixels, &info, DIB_RGB_COLORS);
    DeleteObject(device);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return true;
  }();
  (void)warm;
  return testing_support::LiveBitmaps();
}
#else
inline DWORD LiveObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }
#endif

// Every test of this fixture must give back every GDI object it made.
class GdiHandleCount : public ::testing::Test {
 protected:
  void SetUp() override { before_ = LiveObjects(); }
  void TearDown() override { EXPECT_EQ(LiveObjects(), before_) << "GDI objects left behind"; }

 private:
  decltype(LiveObjects()) before_ = 0;
};

// A BITMAPINFO with room for a full colour table or three masks.
struct DibInfo {
  BITMAPINFOHEADER bmiHeader{};
  RGBQUAD bmiColors[256]{};
  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

inline DibInfo MakeInfo(int width, int height, WORD bitCount, DWORD compression = BI_RGB) {
  DibInfo info;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitCount;
  info.bmiHeader.biCompression = compression;
  return info;
}

inline std::size_t Stride(int width, int bitCount) { return ((std::size_t(width) * bitCount + 31) / 32) * 4; }

inline bool SameColor(const RGBQUAD& a, const RGBQUAD& b) {
  return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

// The screen's device context for one scope.
class ScreenDC {
 public:
  ScreenDC() : dc_(GetDC(nullptr)) {}
  ~ScreenDC() { ReleaseDC(nullptr, dc_); }
  ScreenDC(const ScreenDC&) = delete;
  ScreenDC& operator=(const ScreenDC&) = delete;
  operator HDC() const { return dc_; }

 private:
  HDC dc_;
};

// Reads a bitmap back as top-down 32-bit pixels.
inline std::vector<RGBQUAD> ReadPixels32(HBITMAP bitmap, int width, int height) {
  ScreenDC dc;
  DibInfo info = MakeInfo(width, -height, 32);
  std::vector<RGBQUAD> pixels(std::size_t(width) * height);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, UINT(height), pixels.data(), info.Info(), DIB_RGB_COLORS), height);
  return pixels;
}

}  // namespace gdi_testing
