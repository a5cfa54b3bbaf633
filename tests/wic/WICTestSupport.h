// Helpers of the imaging-component tests: small PNG fixtures made on the
// spot, a client's own IStream with an observable reference count, and
// pixel access to decoded bitmaps.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ClientStream.h"
#include "TestSupport.h"
#include "common/ComPtr.h"
#include "vcl/Graphics.h"
#include "win32/com.h"
#include "win32/wincodec.h"

namespace wic_testing {

// ---- PNG fixtures -------------------------------------------------------------

inline std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0) {
  // The register is inverted on entry and again on return, so the result of one call can be passed
  // as crc to continue over more data. Empty data gives crc back unchanged.
  crc = ~crc;
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the highest byte first, as PNG stores its integers: 0x00000102 becomes 00 00 01 02.
inline void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers type and data together, which is why
// both are joined in body first. type must hold at least four characters.
inline void PutChunk(std::vector<std::uint8_t>& png, const char* type, std::span<const std::uint8_t> data) {
  PutBE32(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  PutBE32(png, Crc32(body));
}

// A PNG of the given header with rows packed as the colour type and depth
// lay them out (no filter bytes), stored without compression.
struct PngDescription {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bitDepth = 8;
  std::uint8_t colorType = 6;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> palette;       // RGB triples for colour type 3
  std::vector<std::uint8_t> transparency;  // tRNS contents
};

// The height must not be 0, since the row length is found by dividing by it. Rows are not checked
// against width, depth or colour type, so a mismatch goes into the file as given.
inline std::vector<std::uint8_t> MakePng(const PngDescription& description) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBE32(header, description.width);
  PutBE32(header, description.height);
  // The three zeros are the compression, filter and interlace methods; they bring the header to
  // its fixed 13 bytes.
  header.insert(header.end(), {description.bitDepth, description.colorType, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  // The palette has to come before the transparency, and both before the image data.
  if (!description.palette.empty()) PutChunk(png, "PLTE", description.palette);
  if (!description.transparency.empty()) PutChunk(png, "tRNS", description.transparency);

  const size_t rowBytes = description.rows.size() / description.height;
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < description.height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), description.rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
               description.rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
  }
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  // Adler-32 of the uncompressed bytes, filter bytes included. For the raw bytes 0 and 5, a goes
  // 1, 6 and b goes 1, 7, giving 0x00070006.
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, hence the step: 70000 bytes make blocks of 65535 and 4465.
  // The test for at == 0 lets empty input still produce its one final block.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    zlib.push_back(last ? 1 : 0);
    // The length goes low byte first, followed by its complement, unlike the big-endian checksum
    // at the end of the stream.
    zlib.insert(zlib.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (last) break;
  }
  PutBE32(zlib, (b << 16) | a);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

// ---- A client's own stream ------------------------------------------------------

using testing_support::ClientStream;

// ---- Decoded pixels ------------------------------------------------------------

struct Bgra {
  std::uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Bgra& p) {
  // The channels are widened to int because a stream would print 8-bit values as characters.
  return out << "BGRA(" << int{p.b} << ", " << int{p.g} << ", " << int{p.r} << ", " << int{p.a} << ")";
}

// Neither the format nor the coordinates are checked: the bitmap must have 4 bytes per pixel and
// contain x and y.
inline Bgra PixelAt(vcl::TBitmap& bitmap, int x, int y) {
  Bgra p;
  std::memcpy(&p, static_cast<const std::uint8_t*>(bitmap.ScanLine(y)) + 4 * x, 4);
  return p;
}

inline ComPtr<IWICImagingFactory> NewFactory() {
  ComPtr<IWICImagingFactory> factory;
  EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                             factory.ReleaseAndGetVoidAddress()),
            S_OK);
  return factory;
}

}  // namespace wic_testing
