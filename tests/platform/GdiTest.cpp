// The GDI stand-in: DIB sections and device-dependent bitmaps of every depth
// round-trip through GetDIBits, rows keep GDI's orientation, and stale or
// foreign handles fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "GdiTestSupport.h"
#include "win32/gdi.h"

using namespace gdi_testing;

namespace {

// Used bytes and stride of a row: 2 of 4 at 1 bpp, 7 of 8 at 4, 13 of 16 at 8, 26 of 28 at 16, 39
// of 40 at 24, and 52 of 52 at 32.
constexpr int W = 13;  // odd, so that rows carry padding at every depth
constexpr int H = 7;

// One pixel layout to test. All-zero masks mean that none are given; the header receives masks
// only when compression is BI_BITFIELDS.
struct Depth {
  const char* name;
  WORD bitCount;
  DWORD compression;
  std::array<DWORD, 3> masks;  // red, green, blue
};

// The 5-5-5 entry carries masks although it is BI_RGB: they only tell MakePicture which bits to
// set and are not put in the header. The names become test names, so they must be unique and made
// of letters, digits and underscores. A later test picks the plain 32-bit entry as Depths[6], so
// the order matters.
const Depth Depths[] = {
    {"Bpp1", 1, BI_RGB, {}},
    {"Bpp4", 4, BI_RGB, {}},
    {"Bpp8", 8, BI_RGB, {}},
    {"Bpp16_555", 16, BI_RGB, {0x7C00, 0x03E0, 0x001F}},
    {"Bpp16_565", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
    {"Bpp24", 24, BI_RGB, {}},
    {"Bpp32", 32, BI_RGB, {}},
    {"Bpp32_RgbMasks", 32, BI_BITFIELDS, {0x0000FF, 0x00FF00, 0xFF0000}},
};

// A picture that every depth holds exactly: palette depths index a table of
// distinct colours, the others use only channel values 0 and 255.
struct Picture {
  DibInfo info;
  std::vector<BYTE> bits;           // bottom-up, or top-down when asked
  std::vector<RGBQUAD> expected;    // top-down, alpha as a 32-bit DIB holds it
  std::size_t rowBytes = 0;         // meaningful bytes of a row
};

// Green is 255 - i, which differs for every i from 0 to 255, so no two entries are equal and a
// wrong index shows as a wrong colour. Entry 3 is blue 17, green 252, red 51.
RGBQUAD PaletteColor(int i) {
  return RGBQUAD{BYTE(i * 91 % 256), BYTE(255 - i), BYTE(i * 17 % 256), 0};
}

// Builds the packed bits and the expected pixels side by side in one pass, without calling GDI to
// convert anything, so the results can serve as a reference for GDI's own conversions.
Picture MakePicture(const Depth& d, bool topDown = false) {
  Picture p;
  p.info = MakeInfo(W, topDown ? -H : H, d.bitCount, d.compression);
  // 2, 16 or 256 entries for the palette depths and 0 for the others, so it also tells the two
  // kinds apart in the loop below.
  const int colors = d.bitCount <= 8 ? 1 << d.bitCount : 0;
  for (int i = 0; i < colors; ++i) p.info.bmiColors[i] = PaletteColor(i);
  if (d.compression == BI_BITFIELDS) std::memcpy(p.info.bmiColors, d.masks.data(), 12);
  const std::size_t stride = Stride(W, d.bitCount);
  // Rounded up to whole bytes: 13 pixels at 1 bpp give (13 + 7) / 8 = 2. Padding is left out so
  // that comparisons can ignore it.
  p.rowBytes = (std::size_t(W) * d.bitCount + 7) / 8;
  // The zero fill is needed because palette indices are ORed into bytes that several pixels share.
  p.bits.assign(stride * H, 0);
  p.expected.resize(std::size_t(W) * H);
  for (int y = 0; y < H; ++y) {
    // In a bottom-up picture the top row, y = 0, lies 6 strides into the bits and row 6 at their
    // start.
    BYTE* row = p.bits.data() + stride * std::size_t(topDown ? y : H - 1 - y);
    for (int x = 0; x < W; ++x) {
      RGBQUAD& e = p.expected[std::size_t(y) * W + x];
      if (colors != 0) {
        const int index = (x * 3 + y * 5) % colors;
        e = PaletteColor(index);
        const int perByte = 8 / d.bitCount;
        // The leftmost pixel takes the highest bits of its byte. At 4 bpp pixel 2 is shifted by 4
        // and pixel 3 by 0, both in byte 1; at 1 bpp pixel 10 is shifted by 5 in byte 1. At 8 bpp
        // the shift is 0.
        row[x / perByte] |= BYTE(index << (8 - d.bitCount * (x % perByte + 1)));
        continue;
      }
      // Bits 0, 1 and 2 of c switch red, green and blue, so the picture runs through all eight
      // combinations. Channels that are fully off or fully on survive even a 5-bit mask without
      // rounding.
      const int c = (x + 2 * y) % 8;
      const bool r = c & 1, g = c & 2, b = c & 4;
      e = RGBQUAD{BYTE(b ? 255 : 0), BYTE(g ? 255 : 0), BYTE(r ? 255 : 0), 0};
      if (d.bitCount == 24) {
        row[3 * x] = e.rgbBlue;
        row[3 * x + 1] = e.rgbGreen;
        row[3 * x + 2] = e.rgbRed;
        continue;
      }
      // Without masks of its own a 32-bit pixel has blue in the lowest byte and red in the third,
      // as RGBQUAD lays it out.
      const std::array<DWORD, 3> masks = d.masks[0] != 0 ? d.masks : std::array<DWORD, 3>{0xFF0000, 0xFF00, 0xFF};
      const DWORD v = (r ? masks[0] : 0) | (g ? masks[1] : 0) | (b ? masks[2] : 0);
      if (d.bitCount == 16) {
        row[2 * x] = BYTE(v);
        row[2 * x + 1] = BYTE(v >> 8);
      } else {
        DWORD value = v;
        if (d.compression == BI_RGB) {
          // Varies from pixel to pixel, so misplaced alpha is noticed. It wraps as a byte: pixel
          // (12, 6) gives 270, stored as 14. Since e refers into p.expected, the expected picture
          // gets the same value; with masks it stays 0.
          e.rgbReserved = BYTE(x * 19 + y * 7);  // alpha rides along in a 32-bit DIB
          value |= DWORD{e.rgbReserved} << 24;
        }
        std::memcpy(row + 4 * x, &value, 4);
      }
    }
  }
  return p;
}

// Both lists run from the top row down. Without alphaKept the fourth byte must be exactly 0,
// whatever the expected list holds there.
void ExpectPixels(const std::vector<RGBQUAD>& actual, const std::vector<RGBQUAD>& expected, bool alphaKept,
                  const std::string& what) {
  // Must come first, because the loop indexes expected by the length of actual.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_TRUE(SameColor(actual[i], expected[i])) << what << " pixel " << i;
    ASSERT_EQ(actual[i].rgbReserved, alphaKept ? expected[i].rgbReserved : 0) << what << " alpha of pixel " << i;
  }
}

class GdiDepths : public GdiHandleCount, public ::testing::WithParamInterface<Depth> {};

}  // namespace

TEST_P(GdiDepths, DibSectionRoundTrips) {
  const Depth& d = GetParam();
  Picture p = MakePicture(d);
  ScreenDC dc;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, p.info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  // The section's memory is written directly, with no GDI call in between; the reads below have to
  // see these bytes.
  std::memcpy(bits, p.bits.data(), p.bits.size());

  DIBSECTION ds{};
  // A section fills the whole DIBSECTION and returns its size; a device bitmap returns only that
  // of a BITMAP.
  ASSERT_EQ(GetObjectW(dib, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidth, W);
  EXPECT_EQ(ds.dsBm.bmHeight, H);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, d.bitCount);
  EXPECT_EQ(ds.dsBm.bmWidthBytes, LONG(Stride(W, d.bitCount)));
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  EXPECT_EQ(ds.dsBmih.biHeight, H);
  if (d.compression == BI_BITFIELDS) {
    EXPECT_EQ(ds.dsBitfields[0], d.masks[0]);
  }

  // Into its own depth: the same bytes and colour table.
  DibInfo own = MakeInfo(W, H, d.bitCount, d.compression);
  // The destination names the same masks as the section, so the pixels should come back without
  // conversion.
  if (d.compression == BI_BITFIELDS) std::memcpy(own.bmiColors, d.masks.data(), 12);
  std::vector<BYTE> same(p.bits.size(), 0);
  ASSERT_EQ(GetDIBits(dc, dib, 0, H, same.data(), own.Info(), DIB_RGB_COLORS), H);
  const std::size_t stride = Stride(W, d.bitCount);
  for (int y = 0; y < H; ++y)
    ASSERT_EQ(std::memcmp(same.data() + y * stride, p.bits.data() + y * stride, p.rowBytes), 0) << "row " << y;
  // The first condition ends the loop at once for depths without a colour table. The table checked
  // is the one GetDIBits wrote into own.
  for (int i = 0; d.bitCount <= 8 && i < (1 << d.bitCount); ++i)
    EXPECT_TRUE(SameColor(own.bmiColors[i], PaletteColor(i))) << "colour " << i;

  // Into 32 bits top-down (alpha kept from a plain 32-bit DIB) and 24 bits.
  const bool alphaKept = d.bitCount == 32 && d.compression == BI_RGB;
  ExpectPixels(ReadPixels32(dib, W, H), p.expected, alphaKept, "32-bit");
  DibInfo info24 = MakeInfo(W, H, 24);
  std::vector<BYTE> rgb(Stride(W, 24) * H);
  ASSERT_EQ(GetDIBits(dc, dib, 0, H, rgb.data(), info24.Info(), DIB_RGB_COLORS), H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // These rows come back bottom-up with a stride of 40 bytes, so picture row 0 starts at byte
      // 240. Each pixel is stored blue, green, red.
      const BYTE* px = rgb.data() + Stride(W, 24) * std::size_t(H - 1 - y) + 3 * x;
      const RGBQUAD& e = p.expected[std::size_t(y) * W + x];
      ASSERT_TRUE(px[0] == e.rgbBlue && px[1] == e.rgbGreen && px[2] == e.rgbRed) << x << "," << y;
    }
  EXPECT_TRUE(DeleteObject(dib));
}

TEST_P(GdiDepths, CreateDIBitmapMakesAScreenBitmap) {
  const Depth& d = GetParam();
  ScreenDC dc;
  // Both orders must give the same picture: the sign of the height says how the source rows lie,
  // and the bitmap made from them reports a positive height either way.
  for (bool topDown : {false, true}) {
    Picture p = MakePicture(d, topDown);
    HBITMAP ddb = CreateDIBitmap(dc, &p.info.bmiHeader, CBM_INIT, p.bits.data(), p.info.Info(), DIB_RGB_COLORS);
    ASSERT_NE(ddb, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(ddb, sizeof(DIBSECTION), &bm), int(sizeof bm));  // no DIBSECTION for a DDB
    EXPECT_EQ(bm.bmWidth, W);
    EXPECT_EQ(bm.bmHeight, H);
    // The bitmap takes the screen's depth, not that of the source, so every layout ends up with 32
    // bits.
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmBits, nullptr);
    // The screen's format keeps no alpha: the fourth byte reads back as 0.
    ExpectPixels(ReadPixels32(ddb, W, H), p.expected, false, topDown ? "top-down source" : "bottom-up source");
    EXPECT_TRUE(DeleteObject(ddb));
  }
}

INSTANTIATE_TEST_SUITE_P(AllDepths, GdiDepths, ::testing::ValuesIn(Depths),
                         [](const auto& info) { return std::string(info.param.name); });

class Gdi : public GdiHandleCount {};

TEST_F(Gdi, PartialGetDIBitsCountsScanLinesFromTheBottom) {
  Picture p = MakePicture(Depths[6]);  // 32 bpp
  ScreenDC dc;
  HBITMAP ddb = CreateDIBitmap(dc, &p.info.bmiHeader, CBM_INIT, p.bits.data(), p.info.Info(), DIB_RGB_COLORS);
  ASSERT_NE(ddb, nullptr);
  // Scan lines 2..4 from the bottom, bottom-up: picture rows 4, 3, 2.
  DibInfo info = MakeInfo(W, H, 32);
  // Room for just the three lines asked for: GetDIBits writes the first one at the start of the
  // buffer, not at its place in the whole image.
  std::vector<RGBQUAD> rows(std::size_t(W) * 3);
  EXPECT_EQ(GetDIBits(dc, ddb, 2, 3, rows.data(), info.Info(), DIB_RGB_COLORS), 3);
  for (int i = 0; i < 3; ++i)
    for (int x = 0; x < W; ++x)
      ASSERT_TRUE(SameColor(rows[std::size_t(i) * W + x], p.expected[std::size_t(H - 1 - (2 + i)) * W + x]));
  // Asking past the end copies what exists; starting past it copies nothing.
  std::vector<RGBQUAD> all(std::size_t(W) * H);
  EXPECT_EQ(GetDIBits(dc, ddb, 5, 100, all.data(), info.Info(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(GetDIBits(dc, ddb, H, 1, all.data(), info.Info(), DIB_RGB_COLORS), 0);
  // With no buffer, only the description is filled in.
  DibInfo query{};
  // The size tells GDI which header it is given and must be set before the call. The bit count
  // left at 0 asks for the description instead of pixels.
  query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_NE(GetDIBits(dc, ddb, 0, 0, nullptr, query.Info(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(query.bmiHeader.biWidth, W);
  EXPECT_EQ(query.bmiHeader.biHeight, H);
  EXPECT_EQ(query.bmiHeader.biBitCount, 32);
  EXPECT_EQ(query.bmiHeader.biSizeImage, DWORD(W * 4 * H));
  EXPECT_TRUE(DeleteObject(ddb));
}

TEST_F(Gdi, SetDIBitsAndCreateBitmapFillDeviceBitmaps) {
  ScreenDC dc;
  // CreateBitmap takes top-down rows padded to 2 bytes.
  const BYTE rgb[2 * 3 + 2 + 3] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9};
  // Three pixels take 9 bytes, padded to 10. The third is made of bytes 6 to 8, so the two zeros
  // are its blue and green, not padding, and it reads as 0, 0, 7.
  HBITMAP bitmap = CreateBitmap(3, 1, 1, 24, rgb);
  ASSERT_NE(bitmap, nullptr);
  auto px = ReadPixels32(bitmap, 3, 1);
  EXPECT_TRUE(SameColor(px[1], RGBQUAD{4, 5, 6, 0}));
  EXPECT_TRUE(SameColor(px[2], RGBQUAD{0, 0, 7, 0}));
  EXPECT_TRUE(DeleteObject(bitmap));
  const BYTE rgb2[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Two pixels take 6 bytes, already an even number, so the second row starts right at byte 6 with
  // 7, 8, 9. Rows padded to 4 bytes, as in a DIB, would start at byte 8.
  bitmap = CreateBitmap(2, 2, 1, 24, rgb2);
  ASSERT_NE(bitmap, nullptr);
  px = ReadPixels32(bitmap, 2, 2);
  EXPECT_TRUE(SameColor(px[1], RGBQUAD{4, 5, 6, 0}));
  EXPECT_TRUE(SameColor(px[2], RGBQUAD{7, 8, 9, 0}));
  // One bottom-up 32-bit line into scan line 0, the bottom row; alpha is dropped.
  DibInfo info = MakeInfo(2, 1, 32);
  const RGBQUAD line[2] = {{50, 60, 70, 80}, {90, 100, 110, 120}};
  EXPECT_EQ(SetDIBits(dc, bitmap, 0, 1, line, info.Info(), DIB_RGB_COLORS), 1);
  px = ReadPixels32(bitmap, 2, 2);
  EXPECT_TRUE(SameColor(px[0], RGBQUAD{1, 2, 3, 0}));  // top row untouched
  EXPECT_TRUE(SameColor(px[2], line[0]));
  EXPECT_EQ(px[3].rgbReserved, 0);
  EXPECT_TRUE(DeleteObject(bitmap));

  // A monochrome bitmap.
  const BYTE mono[4] = {0x80, 0, 0x40, 0};
  // Each row takes 2 bytes with the leftmost pixel in the highest bit. 0x80 sets the left pixel of
  // the top row and 0x40 the right one of the bottom row; a set bit reads back as white.
  HBITMAP bw = CreateBitmap(2, 2, 1, 1, mono);
  ASSERT_NE(bw, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bw, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidthBytes, 2);
  px = ReadPixels32(bw, 2, 2);
  EXPECT_EQ(px[0].rgbRed, 255);
  EXPECT_EQ(px[1].rgbRed, 0);
  EXPECT_EQ(px[2].rgbRed, 0);
  EXPECT_EQ(px[3].rgbRed, 255);
  EXPECT_TRUE(DeleteObject(bw));
}

TEST_F(Gdi, PaletteDestinationsGetAColourTable) {
  // A 32-bit picture read as 8 bits gets the default palette, its colours
  // matched to the nearest entry.
  ScreenDC dc;
  const RGBQUAD pixels[2] = {{0, 0, 255, 0}, {255, 255, 255, 0}};
  DibInfo src = MakeInfo(2, 1, 32);
  HBITMAP ddb = CreateDIBitmap(dc, &src.bmiHeader, CBM_INIT, pixels, src.Info(), DIB_RGB_COLORS);
  ASSERT_NE(ddb, nullptr);
  DibInfo info = MakeInfo(2, 1, 8);
  // Two one-byte indices, padded to the 4 bytes of a DIB row.
  BYTE indices[4] = {};
  ASSERT_EQ(GetDIBits(dc, ddb, 0, 1, indices, info.Info(), DIB_RGB_COLORS), 1);
  // The indices are looked up in the returned table, so the test does not depend on where the
  // default palette keeps red and white.
  EXPECT_TRUE(SameColor(info.bmiColors[indices[0]], pixels[0]));
  EXPECT_TRUE(SameColor(info.bmiColors[indices[1]], pixels[1]));
  EXPECT_TRUE(DeleteObject(ddb));
}

// Blocks of several megabytes take another allocation path (huge pages asked
// for): they must still arrive zeroed and be writable to their last byte.
TEST_F(Gdi, LargeDibSectionsStartZeroed) {
  ScreenDC dc;
  for (const int height : {1025, 2048}) {
    DibInfo info = MakeInfo(1021, height, 32);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    // 1021 pixels make a row of 4084 bytes, so the two sections take 4186100 and 8364032 bytes.
    const std::size_t bytes = std::size_t{1021} * 4 * static_cast<std::size_t>(height);
    auto* pixels = static_cast<BYTE*>(bits);
    EXPECT_EQ(std::count(pixels, pixels + bytes, BYTE{0}), static_cast<std::ptrdiff_t>(bytes)) << height;
    std::fill(pixels, pixels + bytes, BYTE{0x5A});
    EXPECT_EQ(pixels[bytes - 1], 0x5A);
    EXPECT_TRUE(DeleteObject(dib));
  }
}

TEST_F(Gdi, StaleAndForeignHandlesFail) {
  ScreenDC dc;
  DibInfo info = MakeInfo(4, 4, 32);
  HBITMAP dib = CreateDIBSection(dc, info.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_TRUE(DeleteObject(dib));

  int local = 0;
  // A deleted bitmap, null, an address that is no handle, an arbitrary number, and a live handle
  // of the wrong kind. The functions have to recognise each by looking it up, since following such
  // a value as a pointer could crash.
  const HBITMAP bad[] = {dib, nullptr, reinterpret_cast<HBITMAP>(&local), reinterpret_cast<HBITMAP>(0x1234),
                         reinterpret_cast<HBITMAP>(static_cast<HDC>(dc))};
  std::vector<RGBQUAD> buffer(16);
  BITMAP bm{};
  for (HBITMAP h : bad) {
    EXPECT_EQ(GetObjectW(h, sizeof bm, &bm), 0);
    EXPECT_EQ(GetDIBits(dc, h, 0, 4, buffer.data(), info.Info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(dc, h, 0, 4, buffer.data(), info.Info(), DIB_RGB_COLORS), 0);
    // The DC is still in use by the later calls of this loop and the test, so its refusal by
    // DeleteObject is checked once, below.
    if (h != reinterpret_cast<HBITMAP>(static_cast<HDC>(dc))) {
      EXPECT_FALSE(DeleteObject(h));
    }
  }
  // A DC is not deleted by DeleteObject, and a bitmap is no DC.
  EXPECT_FALSE(DeleteObject(static_cast<HDC>(dc)));
  HBITMAP live = CreateBitmap(4, 4, 1, 32, nullptr);
  ASSERT_NE(live, nullptr);
  const HDC notADC = reinterpret_cast<HDC>(live);
  // The bitmap is valid here and only the DC is wrong, so the failure shows that the DC is checked
  // as well.
  EXPECT_EQ(GetDIBits(notADC, live, 0, 4, buffer.data(), info.Info(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(CreateDIBitmap(notADC, &info.bmiHeader, 0, nullptr, nullptr, DIB_RGB_COLORS), nullptr);
  EXPECT_EQ(ReleaseDC(nullptr, notADC), 0);
  // A released DC is gone.
  HDC other = GetDC(nullptr);
  // The first release succeeds and the second finds nothing. The stale DC then fails even together
  // with a live bitmap.
  EXPECT_EQ(ReleaseDC(nullptr, other), 1);
  EXPECT_EQ(ReleaseDC(nullptr, other), 0);
  EXPECT_EQ(GetDIBits(other, live, 0, 4, buffer.data(), info.Info(), DIB_RGB_COLORS), 0);
  EXPECT_TRUE(DeleteObject(live));
  EXPECT_FALSE(DeleteObject(live));
}

TEST_F(Gdi, MalformedDescriptionsAreRefused) {
  struct Case {
    const char* what;
    LONG width, height;
    WORD bitCount;
    DWORD compression;
    std::array<DWORD, 3> masks;
  };
  // Each entry has its own reason to be refused. 0xF801 has bit 0 apart from the rest, and its
  // blue mask 0x001E avoids that bit, so the masks do not overlap as well. 65536 x 65536 x 4 is 16
  // GiB. The most negative height has no positive counterpart in 32 bits, so it cannot be turned
  // into a row count.
  const Case cases[] = {
      {"zero width", 0, 4, 32, BI_RGB, {}},
      {"zero height", 4, 0, 32, BI_RGB, {}},
      {"7 bpp", 4, 4, 7, BI_RGB, {}},
      {"run-length", 4, 4, 8, 1, {}},
      {"masks at 24 bpp", 4, 4, 24, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
      {"gapped mask", 4, 4, 16, BI_BITFIELDS, {0xF801, 0x07E0, 0x001E}},
      {"overlapping masks", 4, 4, 32, BI_BITFIELDS, {0xFFFF00, 0xFF00, 0xFF}},
      {"over 2 GiB", 65536, 65536, 32, BI_RGB, {}},
      {"most negative height", 4, INT32_MIN, 32, BI_RGB, {}},
  };
  ScreenDC dc;
  for (const auto& c : cases) {
    DibInfo info = MakeInfo(c.width, c.height, c.bitCount, c.compression);
    std::memcpy(info.bmiColors, c.masks.data(), 12);
    // Starts as a non-null pointer, so the check for null proves that the failed call cleared it.
    void* bits = &info;
    EXPECT_EQ(CreateDIBSection(dc, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
    std::vector<BYTE> data(64);
    EXPECT_EQ(CreateDIBitmap(dc, &info.bmiHeader, CBM_INIT, data.data(), info.Info(), DIB_RGB_COLORS), nullptr)
        << c.what;
  }
  // A valid description, so the next two refusals come from the other arguments: palette-relative
  // colours, and CBM_INIT without any bits to copy.
  DibInfo ok = MakeInfo(4, 4, 8);
  EXPECT_EQ(CreateDIBSection(dc, ok.Info(), DIB_PAL_COLORS, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(CreateDIBitmap(dc, &ok.bmiHeader, CBM_INIT, nullptr, ok.Info(), DIB_RGB_COLORS), nullptr);
  // Refused in turn: two planes, a depth of 12 bits, a negative width, and a DC for a window other
  // than the null one that stands for the screen.
  EXPECT_EQ(CreateBitmap(4, 4, 2, 8, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 12, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(-4, 4, 1, 32, nullptr), nullptr);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x10)), nullptr);
}

TEST_F(Gdi, ObjectSizesAndCounting) {
  const DWORD start = LiveObjects();
  HDC dc = GetDC(nullptr);
  HBITMAP ddb = CreateBitmap(3, 2, 1, 32, nullptr);
  // The DC counts as an object just like the bitmap, which makes two.
  EXPECT_EQ(LiveObjects(), start + 2);
  BITMAP bm{};
  // With a null buffer the call returns the size needed. A buffer one byte too short gets 0 and
  // not a partial answer.
  EXPECT_EQ(GetObjectW(ddb, 0, nullptr), int(sizeof(BITMAP)));
  EXPECT_EQ(GetObjectW(ddb, sizeof bm - 1, &bm), 0);
  ASSERT_EQ(GetObjectW(ddb, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidthBytes, 12);
  EXPECT_EQ(GetObjectW(dc, sizeof bm, &bm), 0);
  EXPECT_EQ(GetGuiResources(nullptr, GR_GDIOBJECTS), 0u);
  DeleteObject(ddb);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(LiveObjects(), start);
}

TEST_F(Gdi, ConcurrentCallersShareOneTable) {
  // Threads create, use and delete bitmaps while others probe handles that
  // are being deleted: no crash, and every handle comes back.
  std::atomic<std::uintptr_t> lastDeleted{0};
  // Runs on four threads at once. Bitmap, DC and buffer belong to one thread; only lastDeleted and
  // the handle table behind the GDI calls are shared.
  auto worker = [&] {
    DibInfo info = MakeInfo(8, 8, 32);
    std::vector<RGBQUAD> buffer(64);
    for (int i = 0; i < 300; ++i) {
      HDC dc = GetDC(nullptr);
      void* bits = nullptr;
      HBITMAP h = CreateDIBSection(dc, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
      ASSERT_NE(h, nullptr);
      // 8 x 8 pixels of 4 bytes are 256 bytes. memset stores only the low byte of i, so round 299
      // writes 43, matching the BYTE(i) compared below.
      std::memset(bits, i, 256);
      EXPECT_EQ(GetDIBits(dc, h, 0, 8, buffer.data(), info.Info(), DIB_RGB_COLORS), 8);
      EXPECT_EQ(buffer[0].rgbBlue, BYTE(i));
      const auto stale = reinterpret_cast<HBITMAP>(lastDeleted.load());
      BITMAP bm{};
      if (stale != nullptr) {
        // Must stay 0 even while other threads create bitmaps, so the value of a deleted handle
        // may not come back for a new object during the run.
        EXPECT_EQ(GetObjectW(stale, sizeof bm, &bm), 0);
      }
      EXPECT_TRUE(DeleteObject(h));
      // Published only after the deletion; stored earlier, another thread could find the handle
      // still alive and its check would fail.
      lastDeleted = reinterpret_cast<std::uintptr_t>(h);
      ReleaseDC(nullptr, dc);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  // The threads refer to lastDeleted and worker on this stack, so they must all end before the
  // test returns.
  for (auto& t : threads) t.join();
}
