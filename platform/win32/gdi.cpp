#include "win32/gdi.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Pixel layouts

// Pixel memory comes from calloc: large blocks arrive as untouched zero pages,
// so a new bitmap costs no pass over its pixels.
struct FreeDeleter {
  void operator()(BYTE* p) const noexcept { std::free(p); }
};
using PixelBuffer = std::unique_ptr<BYTE, FreeDeleter>;

// GDI keeps sizes in 32 bits; larger pictures are refused.
constexpr std::uint64_t MaxImageBytes = std::numeric_limits<std::int32_t>::max();

constexpr std::array<DWORD, 3> Masks555{0x7C00, 0x03E0, 0x001F};
constexpr std::array<DWORD, 3> Masks888{0xFF0000, 0x00FF00, 0x0000FF};

// How the rows of one picture lie in memory.
struct Layout {
  LONG width = 0;
  LONG height = 0;  // always positive
  bool topDown = false;
  WORD bitCount = 0;
  DWORD compression = BI_RGB;
  std::array<DWORD, 3> masks{};  // red, green, blue (16 and 32 bpp)
  std::vector<RGBQUAD> colors;   // 1, 4 and 8 bpp
  std::size_t stride = 0;
  // A device-dependent bitmap in the screen's format keeps the fourth byte
  // of every pixel at 0.
  bool zeroFourthByte = false;

  std::size_t ImageBytes() const { return stride * static_cast<std::size_t>(height); }
  // Memory row of picture row `row` (row 0 is the top).
  std::size_t MemoryRow(LONG row) const {
    return static_cast<std::size_t>(topDown ? row : height - 1 - row);
  }
};

std::size_t DwordStride(LONG width, WORD bitCount) {
  return ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
}
std::size_t WordStride(LONG width, WORD bitCount) {
  return ((static_cast<std::size_t>(width) * bitCount + 15) / 16) * 2;
}

bool ValidBitCount(WORD bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// A mask must be one run of set bits; the three must not overlap.
bool ValidMasks(const std::array<DWORD, 3>& masks, WORD bitCount) {
  DWORD all = 0;
  for (DWORD m : masks) {
    if (m == 0 || (m & all) != 0) return false;
    const DWORD shifted = m >> std::countr_zero(m);
    if ((shifted & (shifted + 1)) != 0) return false;
    all |= m;
  }
  return bitCount == 32 || (all >> 16) == 0;
}

RGBQUAD Quad(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

// The palettes GDI uses when it has to invent one.
const std::vector<RGBQUAD>& DefaultPalette(WORD bitCount) {
  static const std::vector<RGBQUAD> mono{Quad(0, 0, 0), Quad(255, 255, 255)};
  static const std::vector<RGBQUAD> vga{
      Quad(0, 0, 0),       Quad(128, 0, 0),   Quad(0, 128, 0),   Quad(128, 128, 0),
      Quad(0, 0, 128),     Quad(128, 0, 128), Quad(0, 128, 128), Quad(192, 192, 192),
      Quad(128, 128, 128), Quad(255, 0, 0),   Quad(0, 255, 0),   Quad(255, 255, 0),
      Quad(0, 0, 255),     Quad(255, 0, 255), Quad(0, 255, 255), Quad(255, 255, 255)};
  // A 6 x 6 x 6 colour cube followed by 40 greys.
  static const std::vector<RGBQUAD> halftone = [] {
    std::vector<RGBQUAD> colors;
    colors.reserve(256);
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          colors.push_back(Quad(static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(b * 51)));
    for (int i = 0; i < 40; ++i) {
      const auto v = static_cast<BYTE>(i * 255 / 39);
      colors.push_back(Quad(v, v, v));
    }
    return colors;
  }();
  return bitCount == 1 ? mono : bitCount == 4 ? vga : halftone;
}

// The layout a BITMAPINFO describes; nothing when GDI would refuse it.
std::optional<Layout> ParseInfo(const BITMAPINFO* info, UINT usage) {
  if (info == nullptr || usage != DIB_RGB_COLORS) return std::nullopt;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || !ValidBitCount(h.biBitCount))
    return std::nullopt;
  Layout layout;
  layout.width = h.biWidth;
  const std::int64_t height = h.biHeight;
  if (height == std::numeric_limits<LONG>::min()) return std::nullopt;
  layout.height = static_cast<LONG>(height < 0 ? -height : height);
  layout.topDown = height < 0;
  layout.bitCount = h.biBitCount;
  layout.compression = h.biCompression;
  layout.stride = DwordStride(layout.width, layout.bitCount);
  if (static_cast<std::uint64_t>(layout.stride) * static_cast<std::uint64_t>(layout.height) > MaxImageBytes)
    return std::nullopt;

  const auto* after = reinterpret_cast<const BYTE*>(info) + h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biBitCount != 16 && h.biBitCount != 32) return std::nullopt;
    // The masks follow a plain header, and sit at the same offset inside the
    // larger headers.
    std::memcpy(layout.masks.data(), reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER),
                sizeof(DWORD) * 3);
    if (!ValidMasks(layout.masks, h.biBitCount)) return std::nullopt;
  } else if (h.biCompression == BI_RGB) {
    if (h.biBitCount == 16) layout.masks = Masks555;
    if (h.biBitCount >= 24) layout.masks = Masks888;
  } else {
    return std::nullopt;  // run-length and other compressions are not supported
  }

  if (h.biBitCount <= 8) {
    const DWORD full = DWORD{1} << h.biBitCount;
    const DWORD count = h.biClrUsed == 0 ? full : std::min(h.biClrUsed, full);
    const auto* table = reinterpret_cast<const RGBQUAD*>(after);
    layout.colors.assign(table, table + count);
  }
  return layout;
}

// The screen's format: 32 bpp true colour, rows top-down.
Layout ScreenLayout(LONG width, LONG height) {
  Layout layout;
  layout.width = width;
  layout.height = height;
  layout.topDown = true;
  layout.bitCount = 32;
  layout.masks = Masks888;
  layout.stride = static_cast<std::size_t>(width) * 4;
  layout.zeroFourthByte = true;
  return layout;
}

Layout MonochromeLayout(LONG width, LONG height) {
  Layout layout;
  layout.width = width;
  layout.height = height;
  layout.topDown = true;
  layout.bitCount = 1;
  layout.colors = DefaultPalette(1);
  layout.stride = WordStride(width, 1);
  return layout;
}

// ---------------------------------------------------------------------------
// Row conversion

// Finds the palette entry nearest to a colour, remembering earlier answers.
class PaletteMatcher {
 public:
  explicit PaletteMatcher(const std::vector<RGBQUAD>& colors) : colors_(colors) {
    for (std::size_t i = colors_.size(); i-- > 0;) cache_[Key(colors_[i])] = static_cast<BYTE>(i);
  }
  BYTE Index(const RGBQUAD& c) {
    const auto key = Key(c);
    if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
    BYTE best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < colors_.size(); ++i) {
      const int db = c.rgbBlue - colors_[i].rgbBlue;
      const int dg = c.rgbGreen - colors_[i].rgbGreen;
      const int dr = c.rgbRed - colors_[i].rgbRed;
      const int d = db * db + dg * dg + dr * dr;
      if (d < bestDistance) {
        bestDistance = d;
        best = static_cast<BYTE>(i);
      }
    }
    cache_.emplace(key, best);
    return best;
  }

 private:
  static std::uint32_t Key(const RGBQUAD& c) {
    return std::uint32_t{c.rgbRed} << 16 | std::uint32_t{c.rgbGreen} << 8 | c.rgbBlue;
  }
  const std::vector<RGBQUAD>& colors_;
  std::unordered_map<std::uint32_t, BYTE> cache_;
};

// One colour channel under a mask, widened or narrowed to 8 bits.
struct Channel {
  explicit Channel(DWORD mask)
      : mask(mask), shift(std::countr_zero(mask)), bits(std::popcount(mask)), max((mask >> shift)) {}
  BYTE Get(DWORD value) const {
    const DWORD v = (value & mask) >> shift;
    if (bits >= 8) return static_cast<BYTE>(v >> (bits - 8));
    // Scaled and cut, as FreeImage widens 16-bit pixels.
    return static_cast<BYTE>(v * 255 / max);
  }
  DWORD Put(BYTE value) const {
    const DWORD v = bits >= 8 ? DWORD{value} << (bits - 8) : (DWORD{value} * max + 127) / 255;
    return (v << shift) & mask;
  }
  DWORD mask;
  int shift;
  int bits;
  DWORD max;
};

// Converts rows from one layout into another, one pass over each row.
class RowConverter {
 public:
  RowConverter(const Layout& src, const Layout& dst)
      : src_(src),
        dst_(dst),
        srcRed_(Mask(src, 0)),
        srcGreen_(Mask(src, 1)),
        srcBlue_(Mask(src, 2)),
        dstRed_(Mask(dst, 0)),
        dstGreen_(Mask(dst, 1)),
        dstBlue_(Mask(dst, 2)) {
    sameLayout_ = src.bitCount == dst.bitCount && src.masks == dst.masks &&
                  (src.bitCount > 8 || std::equal(src.colors.begin(), src.colors.end(), dst.colors.begin(),
                                                  dst.colors.end(), SameColor)) &&
                  (!dst.zeroFourthByte || src.zeroFourthByte);
    if (dst.bitCount <= 8 && !sameLayout_) matcher_.emplace(dst.colors);
  }

  void operator()(const BYTE* srcRow, BYTE* dstRow, LONG width) {
    if (sameLayout_) {
      std::memcpy(dstRow, srcRow, (static_cast<std::size_t>(width) * src_.bitCount + 7) / 8);
      return;
    }
    if (dst_.bitCount == 32 && dst_.compression == BI_RGB) {
      // Straight into the destination row.
      auto* out = reinterpret_cast<RGBQUAD*>(dstRow);
      Decode(srcRow, out, width);
      if (dst_.zeroFourthByte)
        for (LONG x = 0; x < width; ++x) out[x].rgbReserved = 0;
      return;
    }
    temp_.resize(static_cast<std::size_t>(width));
    Decode(srcRow, temp_.data(), width);
    Encode(temp_.data(), dstRow, width);
  }

 private:
  static bool SameColor(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
  }
  static DWORD Mask(const Layout& layout, int i) {
    return layout.masks[static_cast<std::size_t>(i)] != 0 ? layout.masks[static_cast<std::size_t>(i)]
                                                          : Masks888[static_cast<std::size_t>(i)];
  }

  RGBQUAD Color(unsigned index) const {
    if (index >= src_.colors.size()) return RGBQUAD{0, 0, 0, 0};
    RGBQUAD c = src_.colors[index];
    c.rgbReserved = 0;
    return c;
  }

  RGBQUAD FromMasks(DWORD v) const { return RGBQUAD{srcBlue_.Get(v), srcGreen_.Get(v), srcRed_.Get(v), 0}; }

  void Decode(const BYTE* row, RGBQUAD* out, LONG width) const {
    switch (src_.bitCount) {
      case 1:
        for (LONG x = 0; x < width; ++x) out[x] = Color((row[x >> 3] >> (7 - (x & 7))) & 1u);
        break;
      case 4:
        for (LONG x = 0; x < width; ++x) out[x] = Color((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu);
        break;
      case 8:
        for (LONG x = 0; x < width; ++x) out[x] = Color(row[x]);
        break;
      case 16:
        for (LONG x = 0; x < width; ++x) out[x] = FromMasks(DWORD{row[2 * x]} | DWORD{row[2 * x + 1]} << 8);
        break;
      case 24:
        for (LONG x = 0; x < width; ++x) out[x] = RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
        break;
      default:
        if (src_.compression == BI_RGB) {
          std::memmove(out, row, static_cast<std::size_t>(width) * 4);
        } else {
          for (LONG x = 0; x < width; ++x) {
            DWORD v;
            std::memcpy(&v, row + 4 * x, 4);
            out[x] = FromMasks(v);
          }
        }
        break;
    }
  }

  void Encode(const RGBQUAD* in, BYTE* row, LONG width) {
    switch (dst_.bitCount) {
      case 1:
      case 4:
      case 8: {
        const int bits = dst_.bitCount;
        const int perByte = 8 / bits;
        for (LONG x = 0; x < width; ++x) {
          const BYTE index = matcher_->Index(in[x]);
          const int slot = x % perByte;
          const int shift = 8 - bits * (slot + 1);
          BYTE& target = row[x / perByte];
          if (slot == 0) target = 0;
          target = static_cast<BYTE>(target | (index << shift));
        }
        break;
      }
      case 16:
        for (LONG x = 0; x < width; ++x) {
          const DWORD v =
              dstRed_.Put(in[x].rgbRed) | dstGreen_.Put(in[x].rgbGreen) | dstBlue_.Put(in[x].rgbBlue);
          row[2 * x] = static_cast<BYTE>(v);
          row[2 * x + 1] = static_cast<BYTE>(v >> 8);
        }
        break;
      case 24:
        for (LONG x = 0; x < width; ++x) {
          row[3 * x] = in[x].rgbBlue;
          row[3 * x + 1] = in[x].rgbGreen;
          row[3 * x + 2] = in[x].rgbRed;
        }
        break;
      default:  // 32 bpp with masks (the plain form decodes straight into the row)
        for (LONG x = 0; x < width; ++x) {
          const DWORD v =
              dstRed_.Put(in[x].rgbRed) | dstGreen_.Put(in[x].rgbGreen) | dstBlue_.Put(in[x].rgbBlue);
          std::memcpy(row + 4 * x, &v, 4);
        }
        break;
    }
  }

  const Layout& src_;
  const Layout& dst_;
  Channel srcRed_, srcGreen_, srcBlue_;
  Channel dstRed_, dstGreen_, dstBlue_;
  bool sameLayout_ = false;
  std::optional<PaletteMatcher> matcher_;
  std::vector<RGBQUAD> temp_;
};

// Copies `lines` picture rows; rowOf(i) gives the picture rows (from the top)
// of the i-th row in source and destination.
template <class RowOf>
void CopyRows(const Layout& src, const BYTE* srcBits, const Layout& dst, BYTE* dstBits, LONG width, LONG lines,
              RowOf rowOf) {
  RowConverter convert(src, dst);
  for (LONG i = 0; i < lines; ++i) {
    const auto [srcRow, dstRow] = rowOf(i);
    convert(srcBits + src.MemoryRow(srcRow) * src.stride, dstBits + dst.MemoryRow(dstRow) * dst.stride, width);
  }
}

// ---------------------------------------------------------------------------
// The handle table

struct BitmapObject {
  Layout layout;
  bool dibSection = false;
  BITMAPINFOHEADER header{};  // a DIB section's header as created
  PixelBuffer bits;
};

struct DeviceContext {};

using GdiObject = std::variant<BitmapObject, DeviceContext>;

// Every GDI object of the process. Handles are never reused, so a stale one
// is always recognised. Calls hold an object through its shared pointer, so
// a handle deleted meanwhile by another thread does not pull the memory away
// under them.
class HandleTable {
 public:
  void* Add(GdiObject object) {
    auto shared = std::make_shared<GdiObject>(std::move(object));
    const std::lock_guard lock(mutex_);
    next_ += 4;
    objects_.emplace(next_, std::move(shared));
    return reinterpret_cast<void*>(next_);
  }
  std::shared_ptr<GdiObject> Find(const void* handle) {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
  }
  template <class T>
  bool RemoveIf(const void* handle) {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end() || !std::holds_alternative<T>(*it->second)) return false;
    objects_.erase(it);
    return true;
  }
  std::size_t Count() {
    const std::lock_guard lock(mutex_);
    return objects_.size();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>> objects_;
  std::uintptr_t next_ = 0x10000;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

// A live bitmap by handle, or null.
std::shared_ptr<BitmapObject> FindBitmap(const void* handle) {
  auto object = Table().Find(handle);
  if (object == nullptr || !std::holds_alternative<BitmapObject>(*object)) return nullptr;
  return std::shared_ptr<BitmapObject>(object, &std::get<BitmapObject>(*object));
}

bool IsDeviceContext(const void* handle) {
  const auto object = Table().Find(handle);
  return object != nullptr && std::holds_alternative<DeviceContext>(*object);
}

// Blocks from this size up ask for huge pages: the first write into fresh
// small pages costs a fault every 4 KiB, which shows in the time of every
// large load.
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;
constexpr std::size_t HugePageThreshold = 2 * HugePageBytes;

// Zeroed pixel memory for a layout; null when there is not enough memory.
PixelBuffer AllocatePixels(const Layout& layout) {
  const std::size_t bytes = layout.ImageBytes();
  PixelBuffer pixels(static_cast<BYTE*>(std::calloc(bytes, 1)));
  if (pixels != nullptr && bytes >= HugePageThreshold) {
    // Only the whole huge pages inside the block; the advice is a hint, and
    // its failure changes nothing.
    const auto start = reinterpret_cast<std::uintptr_t>(pixels.get());
    const std::uintptr_t first = (start + HugePageBytes - 1) & ~(HugePageBytes - 1);
    const std::uintptr_t last = (start + bytes) & ~(HugePageBytes - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  return pixels;
}

HBITMAP AddBitmap(BitmapObject bitmap) { return static_cast<HBITMAP>(Table().Add(std::move(bitmap))); }

// A device-dependent bitmap of the given layout, pixels zero.
std::optional<BitmapObject> NewDeviceBitmap(Layout layout) {
  if (static_cast<std::uint64_t>(layout.stride) * static_cast<std::uint64_t>(layout.height) > MaxImageBytes)
    return std::nullopt;
  BitmapObject bitmap;
  bitmap.bits = AllocatePixels(layout);
  if (bitmap.bits == nullptr) return std::nullopt;
  bitmap.layout = std::move(layout);
  return bitmap;
}

}  // namespace

extern "C" {

// Nothing may escape into a C caller: a failure inside (such as exhausted
// memory) gives the function's failure value.

HDC GetDC(HWND hWnd) try {
  if (hWnd != nullptr) return nullptr;  // there are no windows, only the screen
  return static_cast<HDC>(Table().Add(DeviceContext{}));
} catch (...) {
  return nullptr;
}

int ReleaseDC(HWND hWnd, HDC hDC) try {
  if (hWnd != nullptr) return 0;
  return Table().RemoveIf<DeviceContext>(hDC) ? 1 : 0;
} catch (...) {
  return 0;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset) try {
  if (ppvBits != nullptr) *ppvBits = nullptr;
  (void)offset;
  // File mappings do not exist here, so any section handle is unknown.
  if (hSection != nullptr || (hdc != nullptr && !IsDeviceContext(hdc))) return nullptr;
  auto layout = ParseInfo(pbmi, usage);
  if (!layout) return nullptr;
  BitmapObject bitmap;
  bitmap.dibSection = true;
  bitmap.header = pbmi->bmiHeader;
  bitmap.header.biSize = sizeof(BITMAPINFOHEADER);
  bitmap.header.biPlanes = 1;
  bitmap.header.biSizeImage = static_cast<DWORD>(layout->ImageBytes());
  // A full colour table is reported as 0 entries, a shorter one by its size.
  const bool fullTable = layout->bitCount > 8 || pbmi->bmiHeader.biClrUsed == 0;
  bitmap.header.biClrUsed = fullTable ? 0 : static_cast<DWORD>(layout->colors.size());
  bitmap.bits = AllocatePixels(*layout);
  if (bitmap.bits == nullptr) return nullptr;
  bitmap.layout = std::move(*layout);
  void* bits = bitmap.bits.get();
  HBITMAP handle = AddBitmap(std::move(bitmap));
  if (handle != nullptr && ppvBits != nullptr) *ppvBits = bits;
  return handle;
} catch (...) {
  return nullptr;
}

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) try {
  if (nWidth <= 0 || nHeight <= 0 || nPlanes != 1 || nBitCount > 32 || !ValidBitCount(static_cast<WORD>(nBitCount)))
    return nullptr;
  const auto bitCount = static_cast<WORD>(nBitCount);
  auto bitmap = NewDeviceBitmap(bitCount == 1 ? MonochromeLayout(nWidth, nHeight) : ScreenLayout(nWidth, nHeight));
  if (!bitmap) return nullptr;
  if (lpBits != nullptr) {
    // The caller's rows: top-down, padded to 2 bytes, in nBitCount's layout;
    // palette depths use the default palette.
    Layout src;
    src.width = nWidth;
    src.height = nHeight;
    src.topDown = true;
    src.bitCount = bitCount;
    src.stride = WordStride(nWidth, bitCount);
    if (bitCount <= 8) src.colors = DefaultPalette(bitCount);
    if (bitCount == 16) src.masks = Masks555;
    if (bitCount >= 24) src.masks = Masks888;
    CopyRows(src, static_cast<const BYTE*>(lpBits), bitmap->layout, bitmap->bits.get(), nWidth, nHeight,
             [](LONG i) { return std::pair{i, i}; });
  }
  return AddBitmap(std::move(*bitmap));
} catch (...) {
  return nullptr;
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                       const BITMAPINFO* pbmi, UINT iUsage) try {
  if (!IsDeviceContext(hdc) || pbmih == nullptr || pbmih->biWidth <= 0 || pbmih->biHeight == 0 ||
      pbmih->biHeight == std::numeric_limits<LONG>::min())
    return nullptr;
  const LONG height = pbmih->biHeight < 0 ? -pbmih->biHeight : pbmih->biHeight;
  std::optional<Layout> src;
  if ((flInit & CBM_INIT) != 0) {
    src = ParseInfo(pbmi, iUsage);
    if (!src || pjBits == nullptr) return nullptr;
  }
  auto bitmap = NewDeviceBitmap(ScreenLayout(pbmih->biWidth, height));
  if (!bitmap) return nullptr;
  if (src) {
    // Scan line i of the DIB (from its bottom when bottom-up) fills the
    // bitmap's scan line i, counted the same way.
    const LONG lines = std::min(height, src->height);
    const LONG width = std::min(pbmih->biWidth, src->width);
    const auto& s = *src;
    CopyRows(s, static_cast<const BYTE*>(pjBits), bitmap->layout, bitmap->bits.get(), width, lines,
             [&](LONG i) {
               const LONG srcRow = s.topDown ? i : s.height - 1 - i;
               const LONG dstRow = s.topDown ? i : height - 1 - i;
               return std::pair{srcRow, dstRow};
             });
  }
  return AddBitmap(std::move(*bitmap));
} catch (...) {
  return nullptr;
}

int GetObjectW(HANDLE h, int c, LPVOID pv) try {
  const auto bitmap = FindBitmap(h);
  if (bitmap == nullptr) return 0;
  if (pv == nullptr) return static_cast<int>(sizeof(BITMAP));
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  const Layout& layout = bitmap->layout;
  BITMAP bm{};
  bm.bmType = 0;
  bm.bmWidth = layout.width;
  bm.bmHeight = layout.height;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = layout.bitCount;
  if (bitmap->dibSection) {
    bm.bmWidthBytes = static_cast<LONG>(layout.stride);
    bm.bmBits = bitmap->bits.get();
  } else {
    bm.bmWidthBytes = static_cast<LONG>(WordStride(layout.width, layout.bitCount));
    bm.bmBits = nullptr;
  }
  if (bitmap->dibSection && c >= static_cast<int>(sizeof(DIBSECTION))) {
    DIBSECTION ds{};
    ds.dsBm = bm;
    ds.dsBmih = bitmap->header;
    if (layout.compression == BI_BITFIELDS) std::copy(layout.masks.begin(), layout.masks.end(), ds.dsBitfields);
    std::memcpy(pv, &ds, sizeof ds);
    return static_cast<int>(sizeof ds);
  }
  std::memcpy(pv, &bm, sizeof bm);
  return static_cast<int>(sizeof bm);
} catch (...) {
  return 0;
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi, UINT usage) try {
  if (!IsDeviceContext(hdc) || lpbmi == nullptr || usage != DIB_RGB_COLORS) return 0;
  const auto bitmap = FindBitmap(hbm);
  if (bitmap == nullptr) return 0;
  const Layout& src = bitmap->layout;
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;

  if (lpvBits == nullptr && h.biBitCount == 0) {
    // Only the bitmap's own description.
    h.biWidth = src.width;
    h.biHeight = src.height;
    h.biPlanes = 1;
    h.biBitCount = src.bitCount;
    h.biCompression = bitmap->dibSection ? src.compression : BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DwordStride(src.width, src.bitCount) * static_cast<std::size_t>(src.height));
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    return src.height;
  }

  auto dst = ParseInfo(lpbmi, usage);
  if (!dst) return 0;
  if (dst->bitCount <= 8) {
    // The colour table of a palette destination: the bitmap's own at its own
    // depth, the default palette otherwise, cut to the room the header gives.
    const std::size_t room = dst->colors.size();
    dst->colors = src.bitCount == dst->bitCount ? src.colors : DefaultPalette(dst->bitCount);
    dst->colors.resize(room, RGBQUAD{0, 0, 0, 0});
    std::memcpy(reinterpret_cast<BYTE*>(lpbmi) + h.biSize, dst->colors.data(), dst->colors.size() * sizeof(RGBQUAD));
  }
  h.biSizeImage = static_cast<DWORD>(dst->ImageBytes());
  if (lpvBits == nullptr) return src.height;

  if (start >= static_cast<UINT>(src.height)) return 0;
  const LONG lines = static_cast<LONG>(std::min<UINT>(cLines, static_cast<UINT>(src.height) - start));
  const LONG width = std::min(src.width, dst->width);
  const auto first = static_cast<LONG>(start);
  // Row i of the caller's buffer holds scan line start + i, counted from the
  // bottom for a bottom-up DIB and from the top for a top-down one.
  const Layout& d = *dst;
  Layout buffer = d;
  buffer.height = lines;
  CopyRows(src, bitmap->bits.get(), buffer, static_cast<BYTE*>(lpvBits), width, lines, [&](LONG i) {
    const LONG picture = d.topDown ? first + i : src.height - 1 - (first + i);
    const LONG bufferRow = d.topDown ? i : lines - 1 - i;
    return std::pair{picture, bufferRow};
  });
  return lines;
} catch (...) {
  return 0;
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse) try {
  if ((hdc != nullptr && !IsDeviceContext(hdc)) || lpBits == nullptr) return 0;
  const auto bitmap = FindBitmap(hbm);
  if (bitmap == nullptr) return 0;
  auto src = ParseInfo(lpbmi, ColorUse);
  if (!src) return 0;
  const Layout& dst = bitmap->layout;
  if (start >= static_cast<UINT>(dst.height)) return 0;
  const LONG lines = static_cast<LONG>(
      std::min<UINT>({cLines, static_cast<UINT>(dst.height) - start, static_cast<UINT>(src->height)}));
  const LONG width = std::min(src->width, dst.width);
  const auto first = static_cast<LONG>(start);
  Layout buffer = *src;
  buffer.height = lines;
  CopyRows(buffer, static_cast<const BYTE*>(lpBits), dst, bitmap->bits.get(), width, lines, [&](LONG i) {
    const LONG bufferRow = buffer.topDown ? i : lines - 1 - i;
    const LONG picture = buffer.topDown ? first + i : dst.height - 1 - (first + i);
    return std::pair{bufferRow, picture};
  });
  return lines;
} catch (...) {
  return 0;
}

BOOL DeleteObject(HGDIOBJ ho) try {
  return Table().RemoveIf<BitmapObject>(ho) ? TRUE : FALSE;
} catch (...) {
  return FALSE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

DWORD GetGuiResources(HANDLE hProcess, DWORD uiFlags) try {
  if (hProcess != GetCurrentProcess() || uiFlags != GR_GDIOBJECTS) return 0;
  return static_cast<DWORD>(Table().Count());
} catch (...) {
  return 0;
}

}  // extern "C"
