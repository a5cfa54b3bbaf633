/*
 * Looks up image formats and resampling filters in two constant tables, parses size arguments and
 * turns encoder settings into save flags. The lookups return pointers and views into those tables,
 * so they stay valid for the whole run and nobody frees them. A file name goes through its
 * extension to the same search as a typed format name. Failed lookups give null and malformed
 * sizes give nothing, while a setting that does not fit its format gives a message as text.
 */
#include "Formats.h"

#include "Files.h"
#include "library/KorvaneLibrary.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace KorvaneTool {

namespace {

// Codes 0 to 36 in order, so that a code indexes its entry.
constexpr std::array<TFormat, KVN_FORMAT_COUNT> FormatTable{{
#define KORVANE_TOOL_FORMAT(name, code, description, key, extensions, shortName, mime) \
  {code, key, extensions, description, shortName, mime},
    KVN_FORMAT_TABLE(KORVANE_TOOL_FORMAT)
#undef KORVANE_TOOL_FORMAT
}};

constexpr std::array<TFilter, 6> FilterTable{{
    {0, "box"},
    {1, "bicubic"},
    {2, "bilinear"},
    {3, "bspline"},
    {4, "catmullrom"},
    {5, "lanczos3"},
}};

// Folds only A to Z, independent of the locale; bytes of multi-byte UTF-8 characters must match
// exactly.
bool SameLetters(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool InWordList(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    // When no space is left, the count is npos and substr takes the whole rest, so the last word
    // is compared too before the loop ends.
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
  // An empty name, or a lone ".", stops here and is never compared with the table.
  if (name.empty()) return nullptr;
  for (const auto& format : FormatTable)
    if (SameLetters(format.Name, name)) return &format;
  // A second pass, so that a format's own name wins over the same word listed as an extension of
  // an earlier entry.
  for (const auto& format : FormatTable)
    if (InWordList(format.Extensions, name)) return &format;
  return nullptr;
}

const TFormat* FormatFromFileName(const std::filesystem::path& fileName) {
  const std::string extension = PathText(fileName.extension());
  // The extension still has its dot, so "photo." yields just "." and counts as none.
  return extension.size() > 1 ? FormatByName(extension) : nullptr;
}

const TFormat* FormatByCode(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(FormatTable.size())) return nullptr;
  return &FormatTable[static_cast<size_t>(code)];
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

namespace {

std::optional<int32_t> SideLength(std::string_view part) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The whole part must be digits: "12a" stops before the end, "-5" parses but falls below 1, and
  // an empty or overflowing part sets the error.
  if (error != std::errc() || end != part.data() + part.size() || value < 1 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TSize> ParseSize(std::string_view text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = SideLength(text.substr(0, x));
  // Splitting at the first x leaves "2x3" as the height of "1x2x3", which SideLength refuses.
  const auto height = SideLength(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return TSize{*width, *height};
}

std::optional<TThumbnailSize> ParseThumbnailSize(std::string_view text) {
  // Dropped before the split, so "128x>" becomes "128x" and gives 128 by 0.
  if (text.ends_with('>')) text.remove_suffix(1);
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) {
    const auto side = SideLength(text);
    if (!side) return std::nullopt;
    return TThumbnailSize{*side, *side};
  }
  const auto width = text.substr(0, x), height = text.substr(x + 1);
  if (width.empty() && height.empty()) return std::nullopt;
  // Starts from zeros rather than the type's default of 256, so an omitted side stays unbound.
  TThumbnailSize size{0, 0};
  if (!width.empty()) {
    const auto side = SideLength(width);
    if (!side) return std::nullopt;
    size.Width = *side;
  }
  if (!height.empty()) {
    const auto side = SideLength(height);
    if (!side) return std::nullopt;
    size.Height = *side;
  }
  return size;
}

std::variant<int32_t, std::string> SaveFlags(const TFormat& format, const TSaveSettings& settings) {
  // FreeImage reads a quality from 1 to 100 in the flags' low bits for JPEG
  // and lossy WebP, and a zlib level from 1 to 9 for PNG, level 0 being a
  // flag of its own.
  constexpr int32_t PngNoCompression = 0x0100;
  int32_t flags = 0;
  if (settings.Quality) {
    if (format.Code != KVN_FIF_JPEG && format.Code != KVN_FIF_WEBP)
      return "--quality applies to JPEG and WebP output, not " + std::string(format.Name);
    flags = *settings.Quality;
  }
  if (settings.Compression) {
    if (format.Code != KVN_FIF_PNG) return "--compression applies to PNG output, not " + std::string(format.Name);
    // Cannot overwrite a quality: the formats accepted above exclude PNG, so giving both settings
    // always ends in a message.
    flags = *settings.Compression == 0 ? PngNoCompression : *settings.Compression;
  }
  return flags;
}

std::string FormatNameList() { return NameList<TFormat>(FormatTable); }
std::string WritableFormatNameList() {
  std::string list;
  for (const auto& format : FormatTable) {
    // Asked at each call, so the list follows the library's answer and keeps the table's order.
    if (!KVN_FormatCanWrite(format.Code)) continue;
    if (!list.empty()) list += ", ";
    list += format.Name;
  }
  return list;
}

std::string FilterNameList() { return NameList<TFilter>(FilterTable); }

}  // namespace KorvaneTool
