/*
 * Keeps one GDI bitmap in a TBitmap and changes its size, format or content by building a new
 * bitmap and then swapping it in. DIB sections are rebuilt from their own header, masks and colour
 * table, while device-dependent bitmaps pass their pixels through a DIB description. The swap goes
 * through SetHandle, which deletes the old bitmap, derives the pixel format from the new one and
 * clears blank_, so methods that want other values set them after that call. ReadPixels32 and
 * PremultiplyAlpha work on the result, the latter through ScanLine.
 */
#include "vcl/Graphics.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace vcl {

namespace {

const char* const OutOfResources = "Out of system resources";

[[noreturn]] void RaiseOutOfResources() { throw EOutOfResources(OutOfResources); }

// A GDI bitmap for one scope, unless it is released.
class TBitmapHandle {
 public:
  // Takes the result of a GDI creation call directly and raises on null, so code after the
  // construction can rely on a valid handle.
  explicit TBitmapHandle(HBITMAP handle) : handle_(handle) {
    if (handle_ == nullptr) RaiseOutOfResources();
  }
  ~TBitmapHandle() {
    if (handle_ != nullptr) DeleteObject(handle_);
  }
  TBitmapHandle(const TBitmapHandle&) = delete;
  TBitmapHandle& operator=(const TBitmapHandle&) = delete;
  HBITMAP Get() const { return handle_; }
  // Leaves null behind, so the destructor deletes nothing and the caller owns the bitmap.
  HBITMAP Release() { return std::exchange(handle_, nullptr); }

 private:
  HBITMAP handle_;
};

// A BITMAPINFO with room for a full colour table (or the three colour
// masks of BI_BITFIELDS).
struct TDibInfo {
  BITMAPINFOHEADER bmiHeader{};
  // Must directly follow the header: BITMAPINFO declares a single colour entry, and GDI goes on
  // past it into this array.
  RGBQUAD bmiColors[256]{};

  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
  // The masks take the place of the first three colour entries, 12 bytes in all.
  void SetMasks(DWORD red, DWORD green, DWORD blue) {
    const DWORD masks[3]{red, green, blue};
    std::memcpy(bmiColors, masks, sizeof masks);
  }
};

// The description of a DIB section; false for a device-dependent bitmap.
bool GetDibSection(HBITMAP handle, DIBSECTION& ds) {
  // GetObjectW returns the number of bytes it filled in. A device-dependent bitmap fills only a
  // BITMAP, so the full size marks a DIB section.
  return GetObjectW(handle, static_cast<int>(sizeof(DIBSECTION)), &ds) == static_cast<int>(sizeof(DIBSECTION));
}

TPixelFormat FormatOfHandle(HBITMAP handle) {
  DIBSECTION ds{};
  if (!GetDibSection(handle, ds)) return pfDevice;
  const auto masks = [&](DWORD r, DWORD g, DWORD b) {
    return ds.dsBitfields[0] == r && ds.dsBitfields[1] == g && ds.dsBitfields[2] == b;
  };
  const bool bitfields = ds.dsBmih.biCompression == BI_BITFIELDS;
  switch (ds.dsBmih.biBitCount) {
    case 1:
      return pf1bit;
    case 4:
      return pf4bit;
    case 8:
      return pf8bit;
    case 16:
      // Without masks, 16 bits per pixel means five bits for each colour, which is the same layout
      // as the masks tested here.
      if (!bitfields || masks(0x7C00, 0x03E0, 0x001F)) return pf15bit;
      return masks(0xF800, 0x07E0, 0x001F) ? pf16bit : pfCustom;
    case 24:
      return pf24bit;
    case 32:
      return !bitfields || masks(0xFF0000, 0x00FF00, 0x0000FF) ? pf32bit : pfCustom;
    default:
      return pfCustom;
  }
}

// Fills the colour table for a palette depth: the source's own when it has
// that depth, GDI's default palette otherwise.
void FillColorTable(TDibInfo& info, HBITMAP source, HDC dc) {
  // Deeper formats have no colour table, and for pf16bit the entries already hold the masks, which
  // must stay.
  if (info.bmiHeader.biBitCount > 8) return;
  if (source == nullptr) {
    // GetDIBits needs some bitmap to ask about, and one pixel is enough. With no lines and no
    // buffer it copies no pixels.
    const TBitmapHandle probe(CreateBitmap(1, 1, 1, 32, nullptr));
    GetDIBits(dc, probe.Get(), 0, 0, nullptr, info.Info(), DIB_RGB_COLORS);
  } else {
    GetDIBits(dc, source, 0, 0, nullptr, info.Info(), DIB_RGB_COLORS);
  }
}

// A bottom-up DIB description for one of the explicit pixel formats.
TDibInfo InfoForFormat(TPixelFormat format, int width, int height, HBITMAP source, HDC dc) {
  TDibInfo info;
  auto& h = info.bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biCompression = BI_RGB;
  switch (format) {
    case pf1bit:
      h.biBitCount = 1;
      break;
    case pf4bit:
      h.biBitCount = 4;
      break;
    case pf8bit:
      h.biBitCount = 8;
      break;
    // Needs no masks, because 5-5-5 is what BI_RGB means at this depth; pf16bit has to spell out
    // its 5-6-5 layout.
    case pf15bit:
      h.biBitCount = 16;
      break;
    case pf16bit:
      h.biBitCount = 16;
      h.biCompression = BI_BITFIELDS;
      info.SetMasks(0xF800, 0x07E0, 0x001F);
      break;
    case pf24bit:
      h.biBitCount = 24;
      break;
    default:
      h.biBitCount = 32;
      break;
  }
  // Has to come after the switch, as it goes by biBitCount.
  FillColorTable(info, source, dc);
  return info;
}

// The description of an existing DIB section at another size, with its
// colour table or masks.
TDibInfo InfoLikeSection(HBITMAP source, const DIBSECTION& ds, int width, int height, HDC dc) {
  TDibInfo info;
  info.bmiHeader = ds.dsBmih;
  // Only the basic header is stored here, so its size is set anew in case the section was made
  // with a longer one.
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // The sign holds the row order. A top-down section of height -100 resized to 50 becomes -50,
  // which also lets Assign copy the rows as one block.
  info.bmiHeader.biHeight = ds.dsBmih.biHeight < 0 ? -height : height;
  info.bmiHeader.biSizeImage = 0;
  if (ds.dsBmih.biCompression == BI_BITFIELDS)
    info.SetMasks(ds.dsBitfields[0], ds.dsBitfields[1], ds.dsBitfields[2]);
  FillColorTable(info, source, dc);
  return info;
}

// Returns null on failure, which callers pass on to TBitmapHandle to raise. bits may be null when
// the pixels are not needed.
HBITMAP NewSection(TDibInfo& info, HDC dc, void** bits) {
  return CreateDIBSection(dc, info.Info(), DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace

bool BitmapCanHold(std::int64_t width, std::int64_t height, int bitsPerPixel) {
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || bitsPerPixel > 128) return false;
  if (width > MaxBitmapBytes || height > MaxBitmapBytes) return false;
  // Sides below 2^31 and at most 128 bits per pixel: no overflow below.
  const std::int64_t stride = (width * bitsPerPixel + 31) / 32 * 4;
  // Rows are padded to 4 bytes: 10 pixels at 24 bits give (240 + 31) / 32 * 4 = 32. Dividing the
  // limit by the height avoids a product that could overflow.
  return stride <= MaxBitmapBytes / height;
}

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
  if (handle_ != nullptr) DeleteObject(handle_);
}

int TBitmap::Width() const {
  BITMAP bm{};
  if (handle_ == nullptr || GetObjectW(handle_, static_cast<int>(sizeof bm), &bm) == 0) return 0;
  return bm.bmWidth;
}

int TBitmap::Height() const {
  BITMAP bm{};
  if (handle_ == nullptr || GetObjectW(handle_, static_cast<int>(sizeof bm), &bm) == 0) return 0;
  return bm.bmHeight;
}

// The old pixels are not carried over to the new size.
void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == Width() && height == Height()) return;
  if (width == 0 || height == 0) {
    // One zero side is enough to drop the bitmap. pixelFormat_ survives and decides what a later
    // SetSize creates.
    SetHandle(nullptr);
    return;
  }
  // The new bitmap keeps the format, and a DIB section its exact layout and
  // colour table.
  const TScreenDC dc;
  DIBSECTION ds{};
  HBITMAP created = nullptr;
  if (handle_ != nullptr && GetDibSection(handle_, ds)) {
    TDibInfo info = InfoLikeSection(handle_, ds, width, height, dc);
    created = NewSection(info, dc, nullptr);
  } else if (pixelFormat_ == pfDevice || pixelFormat_ == pfCustom) {
    created = CreateBitmap(width, height, 1, 32, nullptr);
  } else {
    TDibInfo info = InfoForFormat(pixelFormat_, width, height, handle_, dc);
    created = NewSection(info, dc, nullptr);
  }
  // Raises if the creation failed, while the old bitmap is still in place.
  TBitmapHandle fresh(created);
  SetHandle(fresh.Release());
  // Set after SetHandle, which clears it. SetPixelFormat then skips converting pixels that hold
  // nothing yet.
  blank_ = true;
}

TPixelFormat TBitmap::PixelFormat() const { return pixelFormat_; }

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pfCustom) throw Exception("Invalid pixel format");
  if (format == pixelFormat_) return;
  if (handle_ == nullptr) {
    // With no bitmap there is nothing to convert; the format is only remembered for SetSize.
    pixelFormat_ = format;
    return;
  }
  const int width = Width();
  const int height = Height();
  const TScreenDC dc;
  std::optional<TBitmapHandle> converted;
  if (format == pfDevice) {
    // From a DIB section (the current format is not pfDevice).
    DIBSECTION ds{};
    if (!GetDibSection(handle_, ds)) RaiseOutOfResources();
    TDibInfo info = InfoLikeSection(handle_, ds, width, height, dc);
    converted.emplace(blank_ ? CreateBitmap(width, height, 1, 32, nullptr)
                             : CreateDIBitmap(dc, &info.bmiHeader, CBM_INIT, ds.dsBm.bmBits, info.Info(),
                                              DIB_RGB_COLORS));
  } else {
    TDibInfo info = InfoForFormat(format, width, height, handle_, dc);
    void* bits = nullptr;
    // emplace raises on a failed creation, so bits is valid before GetDIBits writes through it.
    converted.emplace(NewSection(info, dc, &bits));
    if (!blank_ && GetDIBits(dc, handle_, 0, static_cast<UINT>(height), bits, info.Info(), DIB_RGB_COLORS) != height)
      RaiseOutOfResources();
  }
  // Saved because SetHandle clears the flag, though a converted blank bitmap is still blank.
  const bool blank = blank_;
  SetHandle(converted->Release());
  pixelFormat_ = format;
  blank_ = blank;
}

void* TBitmap::ScanLine(int row) {
  if (handle_ == nullptr || row < 0 || row >= Height()) throw Exception("Scan line index out of range");
  // Pixels are reachable only in a DIB section; the screen's format is
  // 32 bits per pixel.
  if (pixelFormat_ == pfDevice) SetPixelFormat(pf32bit);
  // The caller may write through the returned pointer, so from here on the pixels count as
  // content.
  blank_ = false;
  DIBSECTION ds{};
  if (!GetDibSection(handle_, ds)) RaiseOutOfResources();
  const auto stride = static_cast<std::ptrdiff_t>(ds.dsBm.bmWidthBytes);
  // A bottom-up section stores its last row first: with height 10, row 0 is memory row 9. The
  // pointer is valid only until the handle is replaced, for example by SetSize or SetPixelFormat.
  const int memoryRow = ds.dsBmih.biHeight > 0 ? ds.dsBm.bmHeight - 1 - row : row;
  return static_cast<BYTE*>(ds.dsBm.bmBits) + stride * memoryRow;
}

// Takes ownership of the handle. Null leaves pixelFormat_ as it was.
void TBitmap::SetHandle(HBITMAP handle) {
  blank_ = false;
  // Without this test the bitmap being kept would be deleted.
  if (handle == handle_) return;
  const HBITMAP old = std::exchange(handle_, handle);
  if (old != nullptr) DeleteObject(old);
  if (handle_ != nullptr) pixelFormat_ = FormatOfHandle(handle_);
}

// The caller must delete the returned bitmap; the pixel format stays set.
HBITMAP TBitmap::ReleaseHandle() {
  blank_ = false;
  return std::exchange(handle_, nullptr);
}

void TBitmap::Assign(std::nullptr_t) {
  SetHandle(nullptr);
  pixelFormat_ = pfDevice;
}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  if (source.handle_ == nullptr) {
    SetHandle(nullptr);
  } else {
    const TScreenDC dc;
    const int width = source.Width();
    const int height = source.Height();
    DIBSECTION ds{};
    HBITMAP created = nullptr;
    if (GetDibSection(source.handle_, ds)) {
      TDibInfo info = InfoLikeSection(source.handle_, ds, width, height, dc);
      void* bits = nullptr;
      created = NewSection(info, dc, &bits);
      // If creation failed, bits is still null; the copy is skipped and TBitmapHandle raises
      // below. Width, depth and row order match, so one block copy carries all rows.
      if (created != nullptr)
        std::memcpy(bits, ds.dsBm.bmBits,
                    static_cast<std::size_t>(ds.dsBm.bmWidthBytes) * static_cast<std::size_t>(height));
    } else {
      // A device-dependent bitmap shows its pixels only through a DIB.
      TDibInfo info = InfoForFormat(pf32bit, width, height, nullptr, dc);
      // Four-byte pixels need no row padding, so 3 by 2 pixels take 24 bytes.
      std::vector<BYTE> pixels(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
      // If fewer rows arrive, created stays null and the assignment fails below with this bitmap
      // unchanged.
      if (GetDIBits(dc, source.handle_, 0, static_cast<UINT>(height), pixels.data(), info.Info(),
                    DIB_RGB_COLORS) == height)
        created = CreateDIBitmap(dc, &info.bmiHeader, CBM_INIT, pixels.data(), info.Info(), DIB_RGB_COLORS);
    }
    TBitmapHandle copy(created);
    SetHandle(copy.Release());
  }
  // Overrides the format SetHandle derived, and also carries over the format of an empty source.
  pixelFormat_ = source.pixelFormat_;
  alphaFormat_ = source.alphaFormat_;
  transparent_ = source.transparent_;
}

bool TBitmap::Empty() const { return handle_ == nullptr; }

// The buffer must hold width * height * 4 bytes.
void ReadPixels32(const TBitmap& bitmap, void* pixels) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for the top row first.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const TScreenDC dc;
  if (GetDIBits(dc, bitmap.Handle(), 0, static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS) != height)
    RaiseOutOfResources();
}

void PremultiplyAlpha(TBitmap& bitmap) {
  // Only afDefined passes, and the end sets afPremultiplied, so a second call does not multiply
  // the colours again.
  if (bitmap.Empty() || bitmap.PixelFormat() != pf32bit || bitmap.AlphaFormat() != afDefined) return;
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  for (int y = 0; y < height; ++y) {
    // Each row is fetched anew because a bottom-up section stores the rows in reverse.
    auto* pixel = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, pixel += 4) {
      const unsigned alpha = pixel[3];
      if (alpha == 255) continue;
      // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100,
      // and alpha 0 gives 0.
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>((pixel[c] * alpha + 127) / 255);
    }
  }
  bitmap.SetAlphaFormat(afPremultiplied);
}

}  // namespace vcl
