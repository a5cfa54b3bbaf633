// The encoding side of the FreeImage back end: bitmaps into files, header
// information of files, and file-to-file conversion.
#include <string>

#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "vcl/SysUtils.h"

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

// Replaces the image by one converted from it (FreeImage's conversions
// always make a new image), releasing the old one at once; false, with no
// image left, when the conversion gave nothing.
bool Replace(TFIBitmapPtr& image, FIBITMAP* converted) {
  image.reset(converted);
  return converted != nullptr;
}

// FreeImage opens (and so truncates) the file before it looks at the format;
// a code below 0 or past FreeImage's last format names no format at all and
// must not cost the caller an existing file.
bool Save(int Format, FIBITMAP* image, std::u16string_view FileName, int Flags) {
  if (Format < 0 || Format > FIF_JXR) return false;
  const TFIFileName name(FileName);
  const TLibTiffLock libtiff(Format);
  return FI.FreeImage_Save(Format, image, name.c_str(), Flags) != FALSE;
}

// FreeImage's WebP encoder takes 24- and 32-bit standard bitmaps only; handed
// anything else (a palette, 16-bit or floating-point grey) it frees a picture
// it never set up and takes the process down. Everything but 24 bits goes to
// it through a 32-bit conversion, which copies a 32-bit standard bitmap as it
// is and gives nothing (a clean failure) for what it cannot convert: bits per
// pixel alone do not tell a 32-bit bitmap from a floating-point grey one.
bool ReadyForWebP(TFIBitmapPtr& image) {
  return FI.FreeImage_GetBPP(image.get()) == 24 || Replace(image, FI.FreeImage_ConvertTo32Bits(image.get()));
}

}  // namespace

bool FISaveImage(HBITMAP Handle, std::u16string_view FileName, int Format, int Flags, bool Save24Bit) {
  if (!FreeImageLoaded()) return false;
  TFIBitmapPtr image(FIBitmapFromHandle(Handle));
  if (image == nullptr) return false;
  // JPEG takes no alpha, and the GIF quantizer wants 24 bits.
  if ((Save24Bit || Format == FIF_JPEG || Format == FIF_GIF) &&
      !Replace(image, FI.FreeImage_ConvertTo24Bits(image.get())))
    return false;
  if (Format == FIF_GIF && !Replace(image, FI.FreeImage_ColorQuantize(image.get(), FIQ_NNQUANT))) return false;
  // A captured bitmap is a standard one: only its depth can be wrong for WebP.
  const unsigned depth = FI.FreeImage_GetBPP(image.get());
  if (Format == FIF_WEBP && depth != 24 && depth != 32 && !ReadyForWebP(image)) return false;
  return Save(Format, image.get(), FileName, Flags);
}

bool FIImageInfo(std::u16string_view FileName, int& Format, int& Width, int& Height, int& BitDepth) {
  Format = FIF_UNKNOWN;
  Width = 0;
  Height = 0;
  BitDepth = 0;
  if (!FreeImageLoaded()) return false;
  Format = FIGetFileType(FileName);
  const TFIFileName name(FileName);
  // Plug-ins that can read the header alone do so; the others decode it all.
  TFIBitmapPtr image;
  {
    const TLibTiffLock libtiff(Format);
    image.reset(FI.FreeImage_Load(Format, name.c_str(), FIF_LOAD_NOPIXELS));
  }
  if (image == nullptr) return false;
  Width = static_cast<int>(FI.FreeImage_GetWidth(image.get()));
  Height = static_cast<int>(FI.FreeImage_GetHeight(image.get()));
  BitDepth = static_cast<int>(FI.FreeImage_GetBPP(image.get()));
  return Width > 0 && Height > 0;
}

bool FILoadRescaleSave(std::u16string_view SourceFileName, std::u16string_view DestFileName, int Format, int Flags,
                       int Width, int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int BitDepth) {
  if (!FreeImageLoaded()) return false;
  bool result = false;
  try {
    const int source = FIGetFileType(SourceFileName);
    const TFIFileName name(SourceFileName);
    TFIBitmapPtr image;
    {
      const TLibTiffLock libtiff(source);
      image.reset(FI.FreeImage_Load(source, name.c_str(), source == FIF_JPEG ? JPEG_ACCURATE : 0));
    }
    if (image == nullptr) return false;

    // The depth is only ever reduced: 16 bits per channel down to 8 where the
    // request or WebP's encoder needs it, then to 24 bits where the request,
    // JPEG or GIF needs it.
    if (FI.FreeImage_GetBPP(image.get()) > 32 && (BitDepth == 32 || Format == FIF_WEBP) &&
        !Replace(image, FI.FreeImage_ConvertTo32Bits(image.get())))
      return false;
    if ((BitDepth == 24 || Format == FIF_JPEG || Format == FIF_GIF) &&
        !Replace(image, FI.FreeImage_ConvertTo24Bits(image.get())))
      return false;

    if (Width != 0 && Height != 0) {
      // The image is released as soon as a rescaled one exists.
      FIBITMAP* fitted = FIFitRescale(image.get(), Width, Height, Filter, KeepAspectRatio, DontResizeSmaller, false);
      if (fitted != image.get()) image.reset(fitted);
    }
    // The palette for GIF comes last: FreeImage rescales a palette image into
    // 24 bits, which the GIF encoder refuses.
    if (Format == FIF_GIF && !Replace(image, FI.FreeImage_ColorQuantize(image.get(), FIQ_NNQUANT))) return false;
    if (Format == FIF_WEBP && !ReadyForWebP(image)) return false;
    result = Save(Format, image.get(), DestFileName, Flags);
  } catch (...) {
    // Dropped: the result is what the encoder answered, if it had answered.
  }
  return result;
}

}  // namespace FreeImageLoader
