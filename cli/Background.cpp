/*
 * Reads colours from text and composites 32-bit bitmaps over them in place. Callers ask
 * FormatKeepsAlpha whether compositing is due, and FlattenAlpha then lays the background under the
 * pixels through Blend. It scans for alpha before it writes anything, so a bitmap it declines is
 * left unchanged.
 */
#include "Background.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdlib>

#include "library/KorvaneFormats.h"

namespace KorvaneTool {

namespace {

struct TNamedColour {
  std::string_view Name;
  TColour Colour;
};

constexpr std::array<TNamedColour, 8> NamedColours{{
    {"white", {255, 255, 255}},
    {"black", {0, 0, 0}},
    {"grey", {128, 128, 128}},
    {"gray", {128, 128, 128}},
    {"red", {255, 0, 0}},
    {"green", {0, 128, 0}},
    {"blue", {0, 0, 255}},
    {"yellow", {255, 255, 0}},
}};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Works in units of 1/255, and the added 127 rounds to the nearest value. Straight 200 at alpha
// 128 over 255 gives (25600 + 32385 + 127) / 255 = 227; the premultiplied form of that pixel, 100,
// gives 227 as well.
uint8_t Blend(unsigned colour, unsigned alpha, unsigned background, bool premultiplied) {
  const unsigned covered = premultiplied ? colour * 255 : colour * alpha;
  // Premultiplied colours above their alpha are not valid; they saturate.
  return static_cast<uint8_t>(std::min(255u, (covered + background * (255 - alpha) + 127) / 255));
}

}  // namespace

std::optional<TColour> ParseColour(std::string_view text) {
  // The table's names are lower case, so folding the input alone is enough. Names are tried before
  // hex digits.
  for (const auto& named : NamedColours)
    if (std::ranges::equal(named.Name, text, [](char a, char b) { return a == Lower(b); })) return named.Colour;
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is no hex digit without reporting an error:
  // "12345g" would pass as five digits but for the check on where it ended.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The casts keep the low eight bits: "ff8000" gives red 255, green 128, blue 0.
  return TColour{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

int32_t ColourReference(TColour colour) {
  return static_cast<int32_t>(colour.Red | (colour.Green << 8) | (colour.Blue << 16));
}

std::string ColourNameList() {
  std::string list;
  for (const auto& named : NamedColours) {
    if (!list.empty()) list += ", ";
    list += named.Name;
  }
  return list;
}

// A code not listed counts as having no alpha, so its pictures get flattened.
bool FormatKeepsAlpha(int32_t format) {
  switch (format) {
    case KVN_FIF_ICO:
    case KVN_FIF_PNG:
    case KVN_FIF_TARGA:
    case KVN_FIF_TIFF:
    case KVN_FIF_PSD:
    case KVN_FIF_J2K:
    case KVN_FIF_JP2:
    case KVN_FIF_WEBP:
    case KVN_FIF_JXR:
      return true;
    default:
      return false;
  }
}

bool FlattenAlpha(HBITMAP bitmap, TColour background, bool premultiplied) {
  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION just for a DIB section; another kind of bitmap gives a
  // shorter size and no pixels to reach.
  if (GetObjectW(bitmap, sizeof section, &section) < static_cast<int>(sizeof section)) return false;
  const BITMAP& image = section.dsBm;
  if (image.bmBitsPixel != 32 || image.bmBits == nullptr) return false;
  auto* const first = static_cast<uint8_t*>(image.bmBits);
  const LONG rows = std::abs(image.bmHeight);
  // The bytes that hold pixels; the step from row to row is bmWidthBytes.
  const size_t rowBytes = 4 * static_cast<size_t>(image.bmWidth);
  // A fourth byte that is zero throughout is padding (32-bit BMPs and the
  // like), not a picture that is wholly transparent.
  bool anyAlpha = false;
  for (LONG y = 0; y < rows && !anyAlpha; ++y) {
    const uint8_t* row = first + static_cast<ptrdiff_t>(y) * image.bmWidthBytes;
    for (size_t x = 3; x < rowBytes && !anyAlpha; x += 4) anyAlpha = row[x] != 0;
  }
  if (!anyAlpha) return false;
  auto* row = first;
  bool transparent = false;
  for (LONG y = 0; y < rows; ++y, row += image.bmWidthBytes) {
    for (uint8_t *p = row, *end = row + rowBytes; p != end; p += 4) {
      const unsigned alpha = p[3];
      // Blending at alpha 255 would give the colour back, so skipping changes nothing and leaves
      // the result false for a fully opaque picture.
      if (alpha == 255) continue;
      transparent = true;
      // Blue, green, red, alpha.
      p[0] = Blend(p[0], alpha, background.Blue, premultiplied);
      p[1] = Blend(p[1], alpha, background.Green, premultiplied);
      p[2] = Blend(p[2], alpha, background.Red, premultiplied);
      // Written last, after alpha has served all three colours. A second run then finds no
      // transparency.
      p[3] = 255;
    }
  }
  return transparent;
}

}  // namespace KorvaneTool
