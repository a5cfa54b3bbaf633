#include "Formats.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace KorvaneTool {

namespace {

// Codes 0 to 36 in order, so that a code indexes its entry.
constexpr std::array<TFormat, 37> FormatTable{{
    {0, "bmp", "dib", "bmp", "Windows or OS/2 Bitmap"},
    {1, "ico", "", "ico", "Windows Icon"},
    {2, "jpeg", "jpg jpe jif jfif", "jpg", "JPEG - JFIF Compliant"},
    {3, "jng", "", "jng", "JPEG Network Graphics"},
    {4, "koala", "koa", "koa", "C64 Koala Graphics"},
    {5, "iff", "lbm", "iff", "IFF Interleaved Bitmap"},
    {6, "mng", "", "mng", "Multiple Network Graphics"},
    {7, "pbm-ascii", "", "pbm", "Portable Bitmap (ASCII)"},
    {8, "pbm", "", "pbm", "Portable Bitmap (RAW)"},
    {9, "pcd", "", "pcd", "Kodak PhotoCD"},
    {10, "pcx", "", "pcx", "Zsoft Paintbrush"},
    {11, "pgm-ascii", "", "pgm", "Portable Greymap (ASCII)"},
    {12, "pgm", "", "pgm", "Portable Greymap (RAW)"},
    {13, "png", "", "png", "Portable Network Graphics"},
    {14, "ppm-ascii", "", "ppm", "Portable Pixelmap (ASCII)"},
    {15, "ppm", "pnm", "ppm", "Portable Pixelmap (RAW)"},
    {16, "ras", "sun", "ras", "Sun Raster Image"},
    {17, "tga", "targa", "tga", "Truevision Targa"},
    {18, "tiff", "tif", "tif", "Tagged Image File Format"},
    {19, "wbmp", "", "wbmp", "Wireless Bitmap"},
    {20, "psd", "", "psd", "Adobe Photoshop"},
    {21, "cut", "", "cut", "Dr. Halo"},
    {22, "xbm", "", "xbm", "X11 Bitmap Format"},
    {23, "xpm", "", "xpm", "X11 Pixmap Format"},
    {24, "dds", "", "dds", "DirectX Surface"},
    {25, "gif", "", "gif", "Graphics Interchange Format"},
    {26, "hdr", "", "hdr", "High Dynamic Range"},
    {27, "g3", "fax", "g3", "Raw fax format CCITT G.3"},
    {28, "sgi", "rgb rgba bw", "sgi", "Silicon Graphics SGI image format"},
    {29, "exr", "", "exr", "ILM OpenEXR"},
    {30, "j2k", "j2c", "j2k", "JPEG-2000 codestream"},
    {31, "jp2", "", "jp2", "JPEG-2000 File Format"},
    {32, "pfm", "", "pfm", "Portable Floatmap"},
    {33, "pict", "pct pic", "pct", "Macintosh PICT"},
    {34, "raw", "", "raw", "RAW camera image"},
    {35, "webp", "", "webp", "WebP Image"},
    {36, "jxr", "wdp hdp", "jxr", "JPEG JXR Image"},
}};

constexpr std::array<TFilter, 6> FilterTable{{
    {0, "box"},
    {1, "bicubic"},
    {2, "bilinear"},
    {3, "bspline"},
    {4, "catmullrom"},
    {5, "lanczos3"},
}};

bool SameLetters(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool InWordList(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    if (SameLetters(list.substr(0, space), word)) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

template <class Entry>
std::string NameList(std::span<const Entry> entries) {
  std::string list;
  for (const auto& entry : entries) {
    if (!list.empty()) list += ", ";
    list += entry.Name;
  }
  return list;
}

}  // namespace

std::span<const TFormat> Formats() { return FormatTable; }
std::span<const TFilter> Filters() { return FilterTable; }

const TFormat* FormatByName(std::string_view name) {
  if (name.starts_with('.')) name.remove_prefix(1);
  if (name.empty()) return nullptr;
  for (const auto& format : FormatTable)
    if (SameLetters(format.Name, name)) return &format;
  for (const auto& format : FormatTable)
    if (SameLetters(format.Extension, name) || InWordList(format.Aliases, name)) return &format;
  return nullptr;
}

const TFormat* FormatFromFileName(const std::filesystem::path& fileName) {
  const std::string extension = fileName.extension().string();
  return extension.size() > 1 ? FormatByName(extension) : nullptr;
}

std::string_view FormatDescription(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(FormatTable.size())) return "Unknown picture format";
  return FormatTable[static_cast<size_t>(code)].Description;
}

const TFilter* FilterByName(std::string_view name) {
  for (const auto& filter : FilterTable)
    if (SameLetters(filter.Name, name)) return &filter;
  return nullptr;
}

std::optional<TSize> ParseSize(std::string_view text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part) -> std::optional<int32_t> {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || value < 1 || value > 65535) return std::nullopt;
    return value;
  };
  const auto width = number(text.substr(0, x));
  const auto height = number(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return TSize{*width, *height};
}

std::string FormatNameList() { return NameList<TFormat>(FormatTable); }
std::string FilterNameList() { return NameList<TFilter>(FilterTable); }

}  // namespace KorvaneTool
