/*
 * Holds one table of pixel formats and the code that converts, stores and copies rows laid out in
 * them. A conversion passes through straight 8-bit RGBA: UnpackRow reads every layout in the
 * table, while PackRow writes just the ones CanProduce accepts. A copy without conversion takes
 * two steps in a fixed order: CheckCopyRequest validates the request and fills in the rectangle,
 * then CopyPixelRect copies with no checks of its own. RowBytes supplies the unpadded row size for
 * both allocation and copying, and its 0 result has to be told apart from an empty row.
 */
#include "win32/wic_pixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace wic_internal {

namespace {

// Lookups hand out pointers into this array and PixelData keeps them, so the entries must stay in
// static storage. A new layout also needs a case in UnpackRow.
constexpr std::array kFormats = {
    PixelFormat{GUID_WICPixelFormat1bppIndexed, 1, 1, Layout::Indexed, u"1bpp Indexed"},
    PixelFormat{GUID_WICPixelFormat2bppIndexed, 2, 1, Layout::Indexed, u"2bpp Indexed"},
    PixelFormat{GUID_WICPixelFormat4bppIndexed, 4, 1, Layout::Indexed, u"4bpp Indexed"},
    PixelFormat{GUID_WICPixelFormat8bppIndexed, 8, 1, Layout::Indexed, u"8bpp Indexed"},
    PixelFormat{GUID_WICPixelFormatBlackWhite, 1, 1, Layout::Gray, u"Black and White"},
    PixelFormat{GUID_WICPixelFormat2bppGray, 2, 1, Layout::Gray, u"2bpp Gray"},
    PixelFormat{GUID_WICPixelFormat4bppGray, 4, 1, Layout::Gray, u"4bpp Gray"},
    PixelFormat{GUID_WICPixelFormat8bppGray, 8, 1, Layout::Gray, u"8bpp Gray"},
    PixelFormat{GUID_WICPixelFormat16bppGray, 16, 1, Layout::Gray, u"16bpp Gray"},
    PixelFormat{GUID_WICPixelFormat24bppBGR, 24, 3, Layout::BGR, u"24bpp BGR"},
    PixelFormat{GUID_WICPixelFormat24bppRGB, 24, 3, Layout::RGB, u"24bpp RGB"},
    PixelFormat{GUID_WICPixelFormat32bppBGR, 32, 3, Layout::BGRX, u"32bpp BGR"},
    PixelFormat{GUID_WICPixelFormat32bppBGRA, 32, 4, Layout::BGRA, u"32bpp BGRA"},
    PixelFormat{GUID_WICPixelFormat32bppPBGRA, 32, 4, Layout::PBGRA, u"32bpp PBGRA"},
    PixelFormat{GUID_WICPixelFormat48bppRGB, 48, 3, Layout::RGB16, u"48bpp RGB"},
    PixelFormat{GUID_WICPixelFormat64bppRGBA, 64, 4, Layout::RGBA16, u"64bpp RGBA"},
    PixelFormat{GUID_WICPixelFormat64bppPRGBA, 64, 4, Layout::PRGBA16, u"64bpp PRGBA"},
    PixelFormat{GUID_WICPixelFormat32bppCMYK, 32, 4, Layout::CMYK, u"32bpp CMYK"},
};

// Rounds to nearest instead of dropping the low byte: 128 gives 0, 129 gives 1 and 65535 gives
// 255. The largest product fits in 32 bits.
BYTE From16(std::uint16_t v) { return static_cast<BYTE>((v * 255u + 32767u) / 65535u); }

// Assembles the low byte first, so the result depends neither on the alignment of p nor on the
// byte order of the machine.
std::uint16_t Load16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Straight colour from premultiplied components; an alpha of 0 leaves
// nothing to recover.
BYTE Unpremultiply(unsigned colour, unsigned alpha, unsigned max) {
  if (alpha == 0) return 0;
  // Adding half of alpha rounds the division: colour 64 at alpha 128 with max 255 gives (16320 +
  // 64) / 128 = 128. A colour above its alpha would exceed max, hence the clamp. Even at max 65535
  // the sum fits in 32 bits.
  const unsigned straight = std::min(max, (colour * max + alpha / 2) / alpha);
  return max == 255 ? static_cast<BYTE>(straight) : From16(static_cast<std::uint16_t>(straight));
}

// The value of sub-byte pixel x of a row (MSB first).
unsigned SubBytePixel(const BYTE* row, UINT x, UINT bits) {
  const size_t bit = static_cast<size_t>(x) * bits;
  // Counts from the top of the byte. Pixel 5 at 2 bits starts at bit 10, which is byte 1 with a
  // shift of 8 - 2 - 2 = 4.
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

}  // namespace

const PixelFormat* FindPixelFormat(REFGUID guid) {
  for (const auto& format : kFormats)
    if (IsEqualGUID(format.guid, guid)) return &format;
  return nullptr;
}

// The lookup result is dereferenced untested, so guid must be one of the table's identifiers; use
// FindPixelFormat for one that may be unknown.
const PixelFormat& PixelFormatOf(REFGUID guid) { return *FindPixelFormat(guid); }

// Judges by layout alone: Indexed counts as having no alpha, although UnpackRow passes on the
// alpha of palette colours.
bool HasAlpha(const PixelFormat& format) {
  switch (format.layout) {
    case Layout::BGRA:
    case Layout::PBGRA:
    case Layout::RGBA16:
    case Layout::PRGBA16:
      return true;
    default:
      return false;
  }
}

// Must list the same layouts as PackRow, which writes nothing for others.
bool CanProduce(const PixelFormat& format) {
  switch (format.layout) {
    case Layout::BGR:
    case Layout::BGRX:
    case Layout::BGRA:
    case Layout::PBGRA:
      return true;
    default:
      return false;
  }
}

// Rounds up to whole bytes, without stride padding: 9 pixels at 4 bits give (36 + 7) / 8 = 5.
// Returns 0 both for width 0 and for a size beyond 32 bits, so callers must look at the width to
// tell which.
UINT RowBytes(const PixelFormat& format, UINT width) {
  const std::uint64_t bytes = (static_cast<std::uint64_t>(width) * format.bitsPerPixel + 7) / 8;
  return bytes > 0xFFFFFFFFu ? 0 : static_cast<UINT>(bytes);
}

void UnpackRow(const PixelFormat& format, const BYTE* row, UINT x, UINT count, std::span<const WICColor> palette,
               Rgba8* out) {
  const UINT bits = format.bitsPerPixel;
  switch (format.layout) {
    case Layout::Indexed:
      for (UINT i = 0; i < count; ++i) {
        const unsigned index = bits == 8 ? row[x + i] : SubBytePixel(row, x + i, bits);
        // An index past the end of the palette reads as transparent black instead of running off
        // the span.
        const WICColor c = index < palette.size() ? palette[index] : 0;
        out[i] = {static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c),
                  static_cast<BYTE>(c >> 24)};
      }
      break;
    case Layout::Gray:
      for (UINT i = 0; i < count; ++i) {
        BYTE v;
        if (bits == 16)
          v = From16(Load16(row + 2 * static_cast<size_t>(x + i)));
        else if (bits == 8)
          v = row[x + i];
        else
          v = static_cast<BYTE>(SubBytePixel(row, x + i, bits) * 255u / ((1u << bits) - 1));
        out[i] = {v, v, v, 255};
      }
      break;
    case Layout::BGR:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 3 * static_cast<size_t>(x + i);
        out[i] = {p[2], p[1], p[0], 255};
      }
      break;
    case Layout::RGB:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 3 * static_cast<size_t>(x + i);
        out[i] = {p[0], p[1], p[2], 255};
      }
      break;
    case Layout::BGRX:
    case Layout::BGRA:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 4 * static_cast<size_t>(x + i);
        out[i] = {p[2], p[1], p[0], format.layout == Layout::BGRA ? p[3] : BYTE{255}};
      }
      break;
    case Layout::PBGRA:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 4 * static_cast<size_t>(x + i);
        const BYTE a = p[3];
        if (a == 255)
          out[i] = {p[2], p[1], p[0], 255};
        else
          out[i] = {Unpremultiply(p[2], a, 255), Unpremultiply(p[1], a, 255), Unpremultiply(p[0], a, 255), a};
      }
      break;
    case Layout::RGB16:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 6 * static_cast<size_t>(x + i);
        out[i] = {From16(Load16(p)), From16(Load16(p + 2)), From16(Load16(p + 4)), 255};
      }
      break;
    case Layout::RGBA16:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 8 * static_cast<size_t>(x + i);
        out[i] = {From16(Load16(p)), From16(Load16(p + 2)), From16(Load16(p + 4)), From16(Load16(p + 6))};
      }
      break;
    case Layout::PRGBA16:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 8 * static_cast<size_t>(x + i);
        const unsigned a = Load16(p + 6);
        // Divides at 16 bits and narrows afterwards. Colour 100 at alpha 200 gives 32768, then
        // 128; narrowed first, the pair would be 0 and 1 and the colour would be lost.
        out[i] = {Unpremultiply(Load16(p), a, 65535), Unpremultiply(Load16(p + 2), a, 65535),
                  Unpremultiply(Load16(p + 4), a, 65535), From16(static_cast<std::uint16_t>(a))};
      }
      break;
    case Layout::CMYK:
      for (UINT i = 0; i < count; ++i) {
        const BYTE* p = row + 4 * static_cast<size_t>(x + i);
        const unsigned k = 255u - p[3];
        // Scales the light left by the ink by the light left by black, rounded: ink 55 with black
        // 55 gives (200 * 200 + 127) / 255 = 157.
        auto channel = [k](BYTE ink) { return static_cast<BYTE>(((255u - ink) * k + 127u) / 255u); };
        out[i] = {channel(p[0]), channel(p[1]), channel(p[2]), 255};
      }
      break;
  }
}

void PackRow(const PixelFormat& format, const Rgba8* in, UINT count, BYTE* row) {
  switch (format.layout) {
    case Layout::BGR:
      for (UINT i = 0; i < count; ++i, row += 3) {
        row[0] = in[i].b;
        row[1] = in[i].g;
        row[2] = in[i].r;
      }
      break;
    case Layout::BGRX:
    case Layout::BGRA:
      for (UINT i = 0; i < count; ++i, row += 4) {
        row[0] = in[i].b;
        row[1] = in[i].g;
        row[2] = in[i].r;
        row[3] = format.layout == Layout::BGRA ? in[i].a : BYTE{255};
      }
      break;
    case Layout::PBGRA:
      for (UINT i = 0; i < count; ++i, row += 4) {
        const BYTE a = in[i].a;
        if (a == 255) {  // the common case needs no arithmetic
          row[0] = in[i].b;
          row[1] = in[i].g;
          row[2] = in[i].r;
        } else {
          row[0] = Premultiply(in[i].b, a);
          row[1] = Premultiply(in[i].g, a);
          row[2] = Premultiply(in[i].r, a);
        }
        row[3] = a;
      }
      break;
    default:
      break;
  }
}

// Copies count pixels starting at x so that the first lands at the top of out. Whole-byte pixels,
// and sub-byte runs starting on a byte boundary, are plain byte copies; other runs are shifted
// pixel by pixel.
void CopyRowPixels(const PixelFormat& format, const BYTE* row, UINT x, UINT count, BYTE* out) {
  const UINT bits = format.bitsPerPixel;
  if (bits % 8 == 0) {
    std::memcpy(out, row + static_cast<size_t>(x) * (bits / 8), static_cast<size_t>(count) * (bits / 8));
    return;
  }
  const size_t firstBit = static_cast<size_t>(x) * bits;
  if (firstBit % 8 == 0) {
    // Whole bytes are copied, so unused low bits of the last byte keep whatever the source holds
    // there.
    std::memcpy(out, row + firstBit / 8, RowBytes(format, count));
    return;
  }
  // The loop merges pixels in with OR, so the destination must start out as zeros.
  std::memset(out, 0, RowBytes(format, count));
  for (UINT i = 0; i < count; ++i) {
    const size_t bit = static_cast<size_t>(i) * bits;
    out[bit / 8] |= static_cast<BYTE>(SubBytePixel(row, x + i, bits) << (8 - bits - bit % 8));
  }
}

std::shared_ptr<PixelData> PixelData::Allocate(UINT width, UINT height, const PixelFormat& format, bool zeroed) {
  const UINT rowBytes = RowBytes(format, width);
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes and get a stride of
  // 12.
  const std::uint64_t stride = (static_cast<std::uint64_t>(rowBytes) + 3) / 4 * 4;
  // Zero bytes for a nonzero width is the overflow signal of RowBytes; a width of 0 is a valid
  // empty image.
  if ((rowBytes == 0 && width != 0) || stride > 0xFFFFFFFFu) throw std::bad_alloc();
  const std::uint64_t size = stride * height;
  if (size > static_cast<std::uint64_t>(PTRDIFF_MAX)) throw std::bad_alloc();
  auto data = std::make_shared<PixelData>();
  data->width = width;
  data->height = height;
  data->format = &format;
  data->stride = static_cast<UINT>(stride);
  // At least one byte is allocated, so an empty image still has a buffer. Without zeroed, the
  // contents are indeterminate until the caller writes them.
  const auto bytes = static_cast<size_t>(std::max<std::uint64_t>(size, 1));
  data->bytes = zeroed ? std::make_unique<BYTE[]>(bytes) : std::make_unique_for_overwrite<BYTE[]>(bytes);
  return data;
}

std::shared_ptr<PixelData> PixelData::Clone() const {
  auto copy = Allocate(width, height, *format, false);
  // One block copy is enough because the same width and format give the copy the same stride.
  std::memcpy(copy->bytes.get(), bytes.get(), Size());
  copy->palette = palette;
  return copy;
}

HRESULT CheckCopyRequest(const PixelFormat& format, UINT width, UINT height, const WICRect* prc, UINT cbStride,
                         UINT cbBufferSize, const BYTE* pbBuffer, WICRect& rect) {
  if (pbBuffer == nullptr) return E_POINTER;
  if (prc != nullptr) {
    rect = *prc;
    // Negative values are refused first, since the casts below would turn them into large positive
    // ones; the sums are 64-bit so they cannot wrap.
    if (rect.X < 0 || rect.Y < 0 || rect.Width < 0 || rect.Height < 0 ||
        static_cast<std::uint64_t>(rect.X) + static_cast<UINT>(rect.Width) > width ||
        static_cast<std::uint64_t>(rect.Y) + static_cast<UINT>(rect.Height) > height)
      return E_INVALIDARG;
  } else {
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return E_INVALIDARG;
    rect = {0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  }
  // An empty rectangle succeeds whatever the stride and buffer size; CopyPixelRect then copies no
  // bytes.
  if (rect.Width == 0 || rect.Height == 0) return S_OK;
  const UINT rowBytes = RowBytes(format, static_cast<UINT>(rect.Width));
  if (rowBytes == 0 || cbStride < rowBytes) return E_INVALIDARG;
  // The last row needs no padding after it: 3 rows of 9 bytes at stride 12 need 2 * 12 + 9 = 33
  // bytes.
  const std::uint64_t needed = static_cast<std::uint64_t>(cbStride) * static_cast<UINT>(rect.Height - 1) + rowBytes;
  if (needed > cbBufferSize) return E_INVALIDARG;
  return S_OK;
}

// Expects the rectangle that CheckCopyRequest filled in, with the same stride and buffer. Bytes
// between the end of a row and the next stride are left untouched.
void CopyPixelRect(const PixelData& pixels, const WICRect& rect, UINT cbStride, BYTE* pbBuffer) {
  for (INT y = 0; y < rect.Height; ++y)
    CopyRowPixels(*pixels.format, pixels.Row(static_cast<UINT>(rect.Y + y)), static_cast<UINT>(rect.X),
                  static_cast<UINT>(rect.Width), pbBuffer + static_cast<size_t>(y) * cbStride);
}

}  // namespace wic_internal
