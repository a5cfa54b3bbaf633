// Pixel formats of the imaging component and their row conversions. Not
// part of the Win32 interface: only the imaging component's sources use it.
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#pragma once

#include "win32/wincodec.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace wic_internal {

// How the bits of one pixel are laid out.
enum class Layout : std::uint8_t {
  Indexed,  // 1, 2, 4 or 8 bits of palette index, first pixel in the high bits
  Gray,     // 1 (black and white), 2, 4, 8 or 16 bits of grey
  BGR,      // 8-bit blue, green, red
  RGB,      // 8-bit red, green, blue
  BGRX,     // 8-bit blue, green, red, unused
  BGRA,     // 8-bit blue, green, red, straight alpha
  PBGRA,    // 8-bit blue, green, red premultiplied by alpha, alpha
  RGB16,    // 16-bit red, green, blue
  RGBA16,   // 16-bit red, green, blue, straight alpha
  PRGBA16,  // 16-bit premultiplied red, green, blue, alpha
  CMYK,     // 8-bit cyan, magenta, yellow, black
};

struct PixelFormat {
  GUID guid;
  UINT bitsPerPixel;
  UINT channelCount;
  Layout layout;
  std::u16string_view name;
};

// The formats the component knows; null for any other GUID.
const PixelFormat* FindPixelFormat(REFGUID guid);
const PixelFormat& PixelFormatOf(REFGUID guid);  // for the formats above only

bool HasAlpha(const PixelFormat& format);
// The formats conversions can produce: 24bppBGR, 32bppBGR, 32bppBGRA,
// 32bppPBGRA.
bool CanProduce(const PixelFormat& format);

// Bytes that `width` pixels take, or 0 when that does not fit in 32 bits.
UINT RowBytes(const PixelFormat& format, UINT width);

// A straight (not premultiplied) 8-bit colour, the common ground of
// conversions.
struct Rgba8 {
  BYTE r, g, b, a;
};

// `count` pixels of a row, from pixel x on, as straight colours. Palette
// indexes past the palette's end give transparent black.
void UnpackRow(const PixelFormat& format, const BYTE* row, UINT x, UINT count, std::span<const WICColor> palette,
               Rgba8* out);
// Writes `count` colours into a row of a format that CanProduce.
void PackRow(const PixelFormat& format, const Rgba8* in, UINT count, BYTE* row);
// Copies `count` pixels from pixel x of a row to the start of out (sub-byte
// pixels are shifted to the first bit).
void CopyRowPixels(const PixelFormat& format, const BYTE* row, UINT x, UINT count, BYTE* out);

// colour x alpha / 255, rounded to the nearest integer.
constexpr BYTE Premultiply(BYTE colour, BYTE alpha) { return static_cast<BYTE>((colour * alpha + 127) / 255); }

// A block of pixels in one format. Rows are padded to 4 bytes.
struct PixelData {
  UINT width = 0;
  UINT height = 0;
  const PixelFormat* format = nullptr;
  UINT stride = 0;
  std::unique_ptr<BYTE[]> bytes;
  std::vector<WICColor> palette;  // for indexed formats

  // Throws std::bad_alloc when the block is too big. `zeroed` clears it.
  static std::shared_ptr<PixelData> Allocate(UINT width, UINT height, const PixelFormat& format, bool zeroed);
  std::shared_ptr<PixelData> Clone() const;
  BYTE* Row(UINT y) { return bytes.get() + static_cast<size_t>(y) * stride; }
  const BYTE* Row(UINT y) const { return bytes.get() + static_cast<size_t>(y) * stride; }
  size_t Size() const { return static_cast<size_t>(height) * stride; }
};

// Checks a CopyPixels request against a width x height source and fills in
// the whole source for a null rectangle: S_OK, E_INVALIDARG or E_POINTER.
HRESULT CheckCopyRequest(const PixelFormat& format, UINT width, UINT height, const WICRect* prc, UINT cbStride,
                         UINT cbBufferSize, const BYTE* pbBuffer, WICRect& rect);
// CopyPixels from a pixel block, after CheckCopyRequest.
void CopyPixelRect(const PixelData& pixels, const WICRect& rect, UINT cbStride, BYTE* pbBuffer);

// Gives the imaging component's own sources fast access to their pixels:
// conversions and bitmaps created from them read the block directly (and
// its palette) instead of copying row by row through CopyPixels.
class PixelSource {
 public:
  // The source's pixels (decoded now if they were not yet).
  virtual HRESULT SharedPixels(std::shared_ptr<const PixelData>& pixels) = 0;

 protected:
  ~PixelSource() = default;
};

}  // namespace wic_internal
