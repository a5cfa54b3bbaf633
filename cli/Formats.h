// The image formats and resampling filters the tool knows by name. Formats
// come from the library's format table (library/KorvaneFormats.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace KorvaneTool {

struct TFormat {
  int32_t Code;
  std::string_view Name;         // the name the tool prints and accepts first
  std::string_view Extensions;   // further accepted names, space-separated; written files get the first
  std::string_view Description;  // the library's name of the format
  std::string_view ShortName;    // "PNG"
  std::string_view Mime;         // "image/png"

  // The extension written files get, without the dot.
  std::string_view Extension() const { return Extensions.substr(0, Extensions.find(' ')); }
};

std::span<const TFormat> Formats();

// A format by name or extension ("png", "JPG", ".tif"), case-insensitive.
const TFormat* FormatByName(std::string_view name);
// The format a file name's extension names; null when there is none or it
// names no format.
const TFormat* FormatFromFileName(const std::filesystem::path& fileName);
// The entry of a format code; null for codes outside the table, -1 included.
const TFormat* FormatByCode(int32_t code);
// The library's name of a format code: "Unknown picture format" for codes
// outside the table, -1 included.
std::string_view FormatDescription(int32_t code);

struct TFilter {
  int32_t Code;  // FREE_IMAGE_FILTER
  std::string_view Name;
};

std::span<const TFilter> Filters();
const TFilter* FilterByName(std::string_view name);

// "WxH" (or "WXH") with both sides from 1 to 65535.
struct TSize {
  int32_t Width;
  int32_t Height;
};
std::optional<TSize> ParseSize(std::string_view text);

// Encoder settings, passed on to FreeImage as save flags.
struct TSaveSettings {
  std::optional<int> Quality;      // JPEG and WebP: 1 (smallest) to 100 (best)
  std::optional<int> Compression;  // PNG: zlib level, 0 (none) to 9 (smallest)
};
// The save flags for a format, or why a setting does not apply to it.
std::variant<int32_t, std::string> SaveFlags(const TFormat& format, const TSaveSettings& settings);

// A thumbnail's box: "128" (a square), "128x" or "x128" (one side bound,
// 0 for the other), "128x96", each with an optional ">" (only shrink, which
// thumbnails always do).
struct TThumbnailSize {
  int32_t Width = 256;  // 0: any
  int32_t Height = 256;
};
std::optional<TThumbnailSize> ParseThumbnailSize(std::string_view text);

// The accepted names, for help texts: "png, jpeg, ...".
std::string FormatNameList();
// The names of the formats the library can write (asks the library).
std::string WritableFormatNameList();
std::string FilterNameList();

}  // namespace KorvaneTool
