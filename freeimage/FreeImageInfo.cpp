// The FreeImage back end's header query: format, size and depth of a file,
// from the header alone where FreeImage's plug-in can read it so.
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageMetadata.h"
#include "freeimage/FreeImageSource.h"
#include "vcl/Graphics.h"

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

// With Details, also what the header's metadata and the pages tell.
bool SourceInfo(TFISource& source, int& Format, int& Width, int& Height, int& BitDepth, TFIDetails* Details) {
  Format = FIGetFileType(source);
  // Plug-ins that can read the header alone do so; the others decode it all.
  TFIBitmapPtr image;
  {
    const TLibTiffLock libtiff(Format);
    image.reset(FILoadFromSource(Format, source, FIF_LOAD_NOPIXELS));
  }
  if (image == nullptr) return false;
  // A size no picture can have comes from a damaged header.
  const unsigned width = FI.FreeImage_GetWidth(image.get());
  const unsigned height = FI.FreeImage_GetHeight(image.get());
  if (!vcl::BitmapCanHold(width, height, 1)) return false;
  Width = static_cast<int>(width);
  Height = static_cast<int>(height);
  BitDepth = static_cast<int>(FI.FreeImage_GetBPP(image.get()));
  if (Details != nullptr) {
    if (Format == FIF_PNG) FIRestorePNGProfile(image.get(), source);
    FIReadDetails(image.get(), *Details);
    if (Format == FIF_TIFF && Details->Orientation == 0) Details->Orientation = FITIFFOrientation(source);
    image.reset();
    const TLibTiffLock libtiff(Format);
    Details->Pages = FIPageCountOfSource(Format, source);
  }
  return true;
}

void Clear(int& Format, int& Width, int& Height, int& BitDepth) {
  Format = FIF_UNKNOWN;
  Width = 0;
  Height = 0;
  BitDepth = 0;
}

}  // namespace

bool FIImageInfo(std::u16string_view FileName, int& Format, int& Width, int& Height, int& BitDepth) {
  Clear(Format, Width, Height, BitDepth);
  if (!FreeImageLoaded()) return false;
  TFISource source(FileName);
  return SourceInfo(source, Format, Width, Height, BitDepth, nullptr);
}

bool FIImageInfoFromHandle(HANDLE File, std::u16string_view FileName, int& Format, int& Width, int& Height,
                           int& BitDepth, TFIDetails* Details) {
  Clear(Format, Width, Height, BitDepth);
  if (Details != nullptr) *Details = {};
  if (!FreeImageLoaded()) return false;
  TFISource source(File, FileName);
  return SourceInfo(source, Format, Width, Height, BitDepth, Details);
}

}  // namespace FreeImageLoader
