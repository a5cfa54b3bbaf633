// The bitmap class the system decodes into and saves from, over the GDI
// stand-in.
#pragma once

#include "vcl/SysUtils.h"
#include "win32/gdi.h"

#include <cstdint>
#include <mutex>

namespace vcl {

// GDI could not create or convert a bitmap.
class EOutOfResources : public EOutOfMemory {
 public:
  using EOutOfMemory::EOutOfMemory;
};

// The screen's device context for one scope; EOutOfResources when there is
// none.
class TScreenDC {
 public:
  TScreenDC() : dc_(GetDC(nullptr)) {
    if (dc_ == nullptr) throw EOutOfResources("Out of system resources");
  }
  ~TScreenDC() { ReleaseDC(nullptr, dc_); }
  TScreenDC(const TScreenDC&) = delete;
  TScreenDC& operator=(const TScreenDC&) = delete;
  operator HDC() const { return dc_; }

 private:
  HDC dc_;
};

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
// What the fourth byte of a 32-bit bitmap's pixels is: nothing (afIgnored),
// straight alpha (afDefined) or alpha the colours are premultiplied by
// (afPremultiplied).
enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };
// The container of an imaging-component image.
enum TWICImageFormat : std::uint8_t { wifBmp, wifPng, wifJpeg, wifGif, wifTiff, wifWMPhoto, wifOther };

// A recursive lock that serialises writers of one bitmap's pixels.
class TCanvas {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a canvas lock for one scope.
class TCanvasLock {
 public:
  explicit TCanvasLock(TCanvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
  ~TCanvasLock() { canvas_.Unlock(); }
  TCanvasLock(const TCanvasLock&) = delete;
  TCanvasLock& operator=(const TCanvasLock&) = delete;

 private:
  TCanvas& canvas_;
};

// GDI keeps a bitmap's pixels in one block of at most 2^31 - 1 bytes, each
// row padded to 32 bits.
constexpr std::int64_t MaxBitmapBytes = 0x7FFFFFFF;

// Whether a bitmap of `bitsPerPixel` can hold a picture of this size. A
// header that promises more is damaged (or was read from stale memory): at 1
// bit per pixel no picture can have such a size; at 32, the depth every
// decoded picture takes, none can be made of it.
bool BitmapCanHold(std::int64_t width, std::int64_t height, int bitsPerPixel);

class TWICImage;

// A picture held in one GDI bitmap, which the object owns (and deletes) until
// the handle is released. pf32bit and the other explicit formats are DIB
// sections; pfDevice is a device-dependent bitmap in the screen's format.
class TBitmap {
 public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const;
  int Height() const;
  // Resizes, keeping the pixel format; the pixels are undefined afterwards
  // (zero for a new DIB section).
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, Height()); }
  void SetHeight(int height) { SetSize(Width(), height); }

  TPixelFormat PixelFormat() const;
  // Converts the current picture to the new format.
  void SetPixelFormat(TPixelFormat format);
  TAlphaFormat AlphaFormat() const { return alphaFormat_; }
  void SetAlphaFormat(TAlphaFormat format) { alphaFormat_ = format; }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value) { transparent_ = value; }

  // The first byte of pixel row `row`, row 0 being the top one. A
  // device-dependent bitmap is turned into a DIB section first.
  void* ScanLine(int row);

  // The GDI handle (0 when empty). Whoever holds it may draw into it, so the
  // picture no longer counts as blank.
  HBITMAP Handle() const {
    blank_ = false;
    return handle_;
  }
  // Adopts a handle: the old one is deleted, the object owns the new one.
  void SetHandle(HBITMAP handle);
  // Gives the handle up: the object is empty afterwards and the caller owns
  // the handle.
  HBITMAP ReleaseHandle();

  // Assign(nullptr) empties the bitmap.
  void Assign(std::nullptr_t);
  // A copy of another bitmap's picture and properties.
  void Assign(const TBitmap& source);
  // The decoded picture of an imaging-component image: 32-bit BGRA with
  // straight alpha, alpha format afDefined.
  void Assign(const TWICImage& source);

  bool Empty() const;
  TCanvas& Canvas() { return canvas_; }

 private:
  HBITMAP handle_ = nullptr;
  TPixelFormat pixelFormat_ = pfDevice;
  TAlphaFormat alphaFormat_ = afIgnored;
  bool transparent_ = false;
  // Nothing was written since SetSize made the handle: a change of pixel
  // format then needs no conversion of the (undefined) pixels.
  mutable bool blank_ = false;
  TCanvas canvas_;
};

// Reads the bitmap's picture as top-down 32-bit BGRA rows without gaps into
// `pixels` (Width x Height x 4 bytes); EOutOfResources when GDI cannot.
void ReadPixels32(const TBitmap& bitmap, void* pixels);

// Multiplies each pixel's colours by its alpha, rounded to the nearest
// integer, as GDI's alpha blending takes them, and marks the bitmap
// afPremultiplied. Only a 32-bit bitmap with straight alpha (afDefined)
// changes.
void PremultiplyAlpha(TBitmap& bitmap);

}  // namespace vcl
