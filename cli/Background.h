// Pictures with alpha going to a format that has none: composited over a
// background colour first, since the encoders would drop the alpha and show
// whatever colour the transparent pixels hold (mostly black).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win32/gdi.h"

namespace KorvaneTool {

struct TColour {
  uint8_t Red = 255, Green = 255, Blue = 255;
};

// "#rrggbb", "rrggbb" or a name ("white", "black", "grey", ...),
// case-insensitive.
std::optional<TColour> ParseColour(std::string_view text);
// The colour as the library takes it: a COLORREF, 0x00BBGGRR.
int32_t ColourReference(TColour colour);

// The names ParseColour knows, for help texts.
std::string ColourNameList();

// Whether the tool writes the format's alpha (PNG, TIFF, WebP, ...).
bool FormatKeepsAlpha(int32_t format);

// Composites a 32-bit bitmap over the colour in place and makes it opaque.
// Other depths have no alpha and stay as they are, and so does a bitmap
// whose alpha is zero throughout (the fourth byte is padding there).
// Premultiplied: the colours are already multiplied by their alpha (the
// imaging component's pictures). True when the bitmap held transparency.
bool FlattenAlpha(HBITMAP bitmap, TColour background, bool premultiplied);

}  // namespace KorvaneTool
