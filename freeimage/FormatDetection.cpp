#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "vcl/SysUtils.h"

#include <array>
#include <utility>

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

// Extensions FreeImage may not map by name, looked up top to bottom.
constexpr std::array<std::pair<std::u16string_view, int>, 6> ExtensionTable{{
    {u".TGA", FIF_TARGA},
    {u".TARGA", FIF_TARGA},
    {u".MNG", FIF_MNG},
    {u".PCD", FIF_PCD},
    {u".WBMP", FIF_WBMP},
    {u".CUT", FIF_CUT},
}};

constexpr std::array<std::u16string_view, 37> FormatNames{
    u"Windows or OS/2 Bitmap",
    u"Windows Icon",
    u"JPEG - JFIF Compliant",
    u"JPEG Network Graphics",
    u"C64 Koala Graphics",
    u"IFF Interleaved Bitmap",
    u"Multiple Network Graphics",
    u"Portable Bitmap (ASCII)",
    u"Portable Bitmap (RAW)",
    u"Kodak PhotoCD",
    u"Zsoft Paintbrush",
    u"Portable Greymap (ASCII)",
    u"Portable Greymap (RAW)",
    u"Portable Network Graphics",
    u"Portable Pixelmap (ASCII)",
    u"Portable Pixelmap (RAW)",
    u"Sun Raster Image",
    u"Truevision Targa",
    u"Tagged Image File Format",
    u"Wireless Bitmap",
    u"Adobe Photoshop",
    u"Dr. Halo",
    u"X11 Bitmap Format",
    u"X11 Pixmap Format",
    u"DirectX Surface",
    u"Graphics Interchange Format",
    u"High Dynamic Range",
    u"Raw fax format CCITT G.3",
    u"Silicon Graphics SGI image format",
    u"ILM OpenEXR",
    u"JPEG-2000 codestream",
    u"JPEG-2000 File Format",
    u"Portable Floatmap",
    u"Macintosh PICT",
    u"RAW camera image",
    u"WebP Image",
    u"JPEG JXR Image",
};

}  // namespace

int FIGetFileType(std::u16string_view fileName) {
  int result = FIF_UNKNOWN;
  if (!FreeImageLoaded()) return result;
  try {
    // Icons and animated cursors stay away from FreeImage, by name alone.
    const auto ext = vcl::UpperCase(vcl::ExtractFileExt(fileName));
    if (ext == u".ANI" || ext == u".ICO") return FIF_UNKNOWN;

    const TFIFileName name(fileName);
    result = FI.FreeImage_GetFileType(name.c_str(), 16);
    if (result == FIF_UNKNOWN) result = FI.FreeImage_GetFIFFromFilename(name.c_str());
    if (result == FIF_UNKNOWN) {
      const auto fullExt = vcl::AnsiUpperCase(vcl::ExtractFileExt(fileName));
      for (const auto& [extension, format] : ExtensionTable) {
        if (fullExt == extension) {
          result = format;
          break;
        }
      }
    }
  } catch (...) {
    // Detection never raises; the value reached so far stands.
  }
  // Camera RAW files belong to the LibRaw back end.
  return result == FIF_RAW ? FIF_UNKNOWN : result;
}

std::u16string FIFormatName(int format) {
  if (format < 0 || format >= static_cast<int>(FormatNames.size())) return u"Unknown picture format";
  return std::u16string(FormatNames[static_cast<size_t>(format)]);
}

}  // namespace FreeImageLoader
