/*
 * Moves a bitmap between processes as a description plus raw pixels. ExportPicture fills a
 * TPicture and the output region in one of three ways: nothing for an empty bitmap, a DIB
 * section's own bytes, or a device-dependent bitmap read as top-down 32-bit rows. ImportPicture
 * checks that description, makes the matching GDI object and only then changes the target bitmap.
 */
#include "isolation/Picture.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace isolation {

namespace {

// GetObjectW returns the number of bytes it stored. A device-dependent bitmap fills just the
// leading BITMAP, so only a DIB section reaches the full size.
bool GetSection(HBITMAP handle, DIBSECTION& section) {
  return GetObjectW(handle, static_cast<int>(sizeof section), &section) == static_cast<int>(sizeof section);
}

// A BITMAPINFO with room for a full colour table (or three masks).
struct TInfo {
  BITMAPINFOHEADER Header;
  RGBQUAD Colors[256];
  BITMAPINFO* Get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// The top-down 32-bit layout a device-dependent bitmap is read and made in.
BITMAPINFOHEADER DeviceHeader(int width, int height) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  // A negative height makes the rows run from the top down; ImportPicture expects this sign for
  // the Device kind.
  header.biHeight = -height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  return header;
}

// A GDI bitmap for one scope, unless it is released.
struct TBitmapDeleter {
  void operator()(HBITMAP handle) const { DeleteObject(handle); }
};
using TBitmapPtr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TBitmapDeleter>;

}  // namespace

bool ExportPicture(vcl::TBitmap& bitmap, TSharedRegion& output, TPicture& picture) {
  picture = TPicture{};
  picture.PixelFormat = bitmap.PixelFormat();
  picture.AlphaFormat = bitmap.AlphaFormat();
  picture.Transparent = bitmap.Transparent();
  const HBITMAP handle = bitmap.Handle();
  // An empty bitmap is a valid answer: Kind stays None and the properties still travel.
  if (handle == nullptr) return true;
  const vcl::TScreenDC dc;
  DIBSECTION section{};
  if (GetSection(handle, section)) {
    // The row width includes padding to four bytes: 5 pixels of 24 bits take 15 bytes, stored as
    // 16, so 10 rows need 160.
    const auto bytes = static_cast<std::uint64_t>(section.dsBm.bmWidthBytes) *
                       static_cast<std::uint64_t>(section.dsBm.bmHeight);
    if (!output.Reserve(bytes)) return false;
    TInfo info{};
    info.Header = section.dsBmih;
    info.Header.biSize = sizeof(BITMAPINFOHEADER);
    // The three masks share the space of the colour table, which this format doesn't use. For 8
    // bits or fewer, GetDIBits is called with no buffer and no rows, for the colour table alone.
    if (section.dsBmih.biCompression == BI_BITFIELDS) {
      std::memcpy(info.Colors, section.dsBitfields, sizeof section.dsBitfields);
    } else if (section.dsBmih.biBitCount <= 8 &&
               GetDIBits(dc, handle, 0, 0, nullptr, info.Get(), DIB_RGB_COLORS) == 0) {
      return false;
    }
    picture.Kind = TPictureKind::Section;
    picture.Header = section.dsBmih;
    std::memcpy(picture.Colors, info.Colors, sizeof picture.Colors);
    picture.PixelBytes = bytes;
    std::memcpy(output.Bytes().data(), section.dsBm.bmBits, static_cast<std::size_t>(bytes));
    return true;
  }
  BITMAP device{};
  // Monochrome device bitmaps are refused, as the Device kind carries 32-bit pixels only.
  if (GetObjectW(handle, static_cast<int>(sizeof device), &device) == 0 || device.bmBitsPixel == 1) return false;
  const auto bytes = static_cast<std::uint64_t>(device.bmWidth) * 4 * static_cast<std::uint64_t>(device.bmHeight);
  if (!output.Reserve(bytes)) return false;
  TInfo info{};
  info.Header = DeviceHeader(device.bmWidth, device.bmHeight);
  // GetDIBits returns the rows it copied; fewer than the full height is a failure.
  if (GetDIBits(dc, handle, 0, static_cast<UINT>(device.bmHeight), output.Bytes().data(), info.Get(),
                DIB_RGB_COLORS) != device.bmHeight)
    return false;
  picture.Kind = TPictureKind::Device;
  picture.Header = info.Header;
  picture.PixelBytes = bytes;
  return true;
}

bool ImportPicture(const TPicture& picture, TSharedRegion& output, vcl::TBitmap& bitmap) {
  // The description comes from the other process, so its size is checked before the region is
  // used.
  if (picture.PixelBytes > output.Size()) return false;
  const vcl::TScreenDC dc;
  TInfo info{};
  info.Header = picture.Header;
  info.Header.biSize = sizeof(BITMAPINFOHEADER);
  std::memcpy(info.Colors, picture.Colors, sizeof info.Colors);
  TBitmapPtr made;
  switch (picture.Kind) {
    case TPictureKind::None:
      break;
    case TPictureKind::Section:
      made.reset(SectionOver(dc, info.Get(), output, picture.PixelBytes));
      if (made == nullptr) return false;
      break;
    case TPictureKind::Device: {
      const std::int64_t width = picture.Header.biWidth;
      // Widened before the sign is turned, since the lowest 32-bit value has no positive
      // counterpart. A header height of -480 gives 480.
      const std::int64_t height = -static_cast<std::int64_t>(picture.Header.biHeight);
      // The pixel bytes must agree with the header that tells GDI how much to read: 640 by 480
      // takes 1,228,800 bytes.
      if (width <= 0 || height <= 0 || picture.Header.biBitCount != 32 ||
          static_cast<std::uint64_t>(width * 4 * height) != picture.PixelBytes)
        return false;
      made.reset(CreateDIBitmap(dc, &info.Header, CBM_INIT, output.Bytes().data(), info.Get(), DIB_RGB_COLORS));
      if (made == nullptr) return false;
      break;
    }
    default:
      return false;
  }
  // The bitmap is first changed here, so every earlier return leaves it alone. release() gives up
  // the handle, which would otherwise be deleted at the end of the scope.
  if (made != nullptr) {
    bitmap.SetHandle(made.release());
  } else {
    bitmap.Assign(nullptr);
    // Needed only without a handle, as a made bitmap brings its own format; pfCustom names no
    // format to set.
    if (picture.PixelFormat != vcl::pfCustom) bitmap.SetPixelFormat(static_cast<vcl::TPixelFormat>(picture.PixelFormat));
  }
  bitmap.SetAlphaFormat(static_cast<vcl::TAlphaFormat>(picture.AlphaFormat));
  bitmap.SetTransparent(picture.Transparent);
  return true;
}

// True only for a DIB section whose padded rows fill exactly `bytes`: 100 by 50 pixels of 24 bits
// make 300 times 50, or 15,000. A device-dependent bitmap fails the size test first.
bool SectionSpans(HBITMAP section, std::uint64_t bytes) {
  DIBSECTION made{};
  return GetObjectW(section, static_cast<int>(sizeof made), &made) == static_cast<int>(sizeof made) &&
         static_cast<std::uint64_t>(made.dsBm.bmWidthBytes) * static_cast<std::uint64_t>(made.dsBm.bmHeight) == bytes;
}

}  // namespace isolation
