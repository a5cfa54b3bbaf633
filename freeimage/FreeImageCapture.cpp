// Finished GDI bitmaps into FreeImage images, and the rescaling of bitmaps
// that another back end decoded.
#include "freeimage/FitRule.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "vcl/Graphics.h"

namespace FreeImageLoader {

using namespace FreeImage;

FIBITMAP* FIBitmapFromHandle(HBITMAP Handle) {
  if (!FreeImageLoaded()) return nullptr;
  BITMAP bm{};
  if (GetObjectW(Handle, static_cast<int>(sizeof bm), &bm) == 0) return nullptr;
  // A device-dependent bitmap (no pixels of its own to show: bmBits null) in
  // the screen's 32-bit format has no alpha, only a fourth byte that is 0.
  // Taken at 32 bits it would be saved fully transparent, so it is taken at
  // 24. A 32-bit DIB section keeps its alpha.
  const int bitsPerPixel = bm.bmBits == nullptr && bm.bmBitsPixel == 32 ? 24 : bm.bmBitsPixel;
  TFIBitmapPtr image(FI.FreeImage_Allocate(bm.bmWidth, bm.bmHeight, bitsPerPixel, 0, 0, 0));
  if (image == nullptr) return nullptr;
  const unsigned colors = FI.FreeImage_GetColorsUsed(image.get());

  // GDI writes the rows bottom first into FreeImage's buffer, in the image's
  // depth, and a palette depth's colour table into the image's palette.
  {
    const vcl::TScreenDC dc;
    GetDIBits(dc, Handle, 0, FI.FreeImage_GetHeight(image.get()), FI.FreeImage_GetBits(image.get()),
              FI.FreeImage_GetInfo(image.get()), DIB_RGB_COLORS);
  }

  // FreeImage's palette size stays what FreeImage made it.
  BITMAPINFOHEADER* header = FI.FreeImage_GetInfoHeader(image.get());
  header->biClrUsed = colors;
  header->biClrImportant = colors;
  return image.release();
}

bool FIRescaleBitmap(vcl::TBitmap& Bitmap, int Width, int Height, int Filter, bool KeepAspectRatio,
                     bool DontResizeSmaller) {
  if (!FreeImageLoaded()) return false;
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  if (Width == 0 || Height == 0 || width <= 0 || height <= 0) return false;
  // Without KeepAspectRatio the bitmap is stretched to exactly Width x Height,
  // as the decoders' fit rule does, so that every back end gives the same
  // size for the same options.
  const TFitSize fit = FitRule(width, height, Width, Height, KeepAspectRatio, DontResizeSmaller);
  if (KeepAspectRatio ? fit.Factor == 1.0 : (fit.Width == width && fit.Height == height)) return false;
  if (!fit.Valid) return false;

  TFIBitmapPtr captured(FIBitmapFromHandle(Bitmap.Handle()));
  if (captured == nullptr) return false;
  try {
    TFIBitmapPtr rescaled(FI.FreeImage_Rescale(captured.get(), fit.Width, fit.Height, Filter));
    captured.reset();
    if (rescaled == nullptr) return false;
    // The same TBitmap object receives the new picture. Its pixels are what
    // they were, rescaled (premultiplied ones stay premultiplied), and so is
    // its alpha format.
    const vcl::TAlphaFormat alphaFormat = Bitmap.AlphaFormat();
    const bool result = FIBitmapToBitmap(rescaled.get(), Bitmap);
    Bitmap.SetAlphaFormat(alphaFormat);
    return result;
  } catch (...) {
    return false;
  }
}

}  // namespace FreeImageLoader
