// Save dispatch: FreeImage or the imaging component.
#include "core/Korvane.h"
#include "freeimage/FreeImageLoader.h"
#include "vcl/WICImage.h"

#include <optional>

namespace Korvane {

namespace {

// The imaging component's container for a format code; none for codes it
// has no encoder for (the image then stays BMP).
std::optional<vcl::TWICImageFormat> WICContainerFor(int format) {
  switch (format) {
    case FreeImage::FIF_BMP:
      return vcl::wifBmp;
    case FreeImage::FIF_JPEG:
      return vcl::wifJpeg;
    case FreeImage::FIF_PNG:
      return vcl::wifPng;
    case FreeImage::FIF_TIFF:
      return vcl::wifTiff;
    case FreeImage::FIF_GIF:
      return vcl::wifGif;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool SaveImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int Format, int Flags, TSaveEngine Engine,
               bool Save24Bit) {
  switch (Engine) {
    case seFreeImage:
      // FreeImage sees only the handle; the bitmap tells whether its colours
      // are premultiplied.
      return FreeImageLoader::FISaveImage(
          Bitmap.Handle(), FileName, Format, Flags, Save24Bit,
          Bitmap.PixelFormat() == vcl::pf32bit && Bitmap.AlphaFormat() == vcl::afPremultiplied);
    case seWIC: {
      // Flags and Save24Bit play no part here, nor does the file's extension.
      vcl::TWICImage image;
      image.Assign(Bitmap);
      if (const auto container = WICContainerFor(Format)) image.SetImageFormat(*container);
      image.SaveToFile(vcl::UnicodeString(FileName));
      return true;
    }
  }
  return false;  // no such engine: the file system is not touched
}

}  // namespace Korvane
