#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageSource.h"
#include "library/KorvaneFormats.h"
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

// The library's names of the format codes, from its one format table.
constexpr std::array<std::u16string_view, KVN_FORMAT_COUNT> FormatNames{
#define KORVANE_FORMAT_NAME(name, code, description, key, extensions, shortName, mime) u"" description,
    KVN_FORMAT_TABLE(KORVANE_FORMAT_NAME)
#undef KORVANE_FORMAT_NAME
};

// The public codes are FreeImage's own numbering.
#define KORVANE_SAME_CODE(name, code, description, key, extensions, shortName, mime) \
  static_assert(FIF_##name == (code) && KVN_FIF_##name == (code));
KVN_FORMAT_TABLE(KORVANE_SAME_CODE)
#undef KORVANE_SAME_CODE

}  // namespace

int FIGetFileType(std::u16string_view fileName) {
  if (!FreeImageLoaded()) return FIF_UNKNOWN;
  TFISource source(fileName);
  return FIGetFileType(source);
}

int FIGetFileType(TFISource& source) {
  int result = FIF_UNKNOWN;
  if (!FreeImageLoaded()) return result;
  const std::u16string_view fileName = source.FileName();
  try {
    // Icons and animated cursors stay away from FreeImage, by name alone.
    const auto ext = vcl::UpperCase(vcl::ExtractFileExt(fileName));
    if (ext == u".ANI" || ext == u".ICO") return FIF_UNKNOWN;

    result = FIContentTypeOfSource(source);
    if (result == FIF_UNKNOWN) result = FI.FreeImage_GetFIFFromFilename(TFIFileName(fileName).c_str());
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
