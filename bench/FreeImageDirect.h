// Bare FreeImage, called directly, as the yardstick of the FreeImage back
// end. Kept apart from our own FreeImage declarations: only plain types cross.
#pragma once

#include <cstddef>

namespace direct_freeimage {

// FreeImage_Load (format detected by content, JPEGs decoded accurately) and
// conversion to 32 bits, everything released again. Returns the width, 0 on
// failure.
unsigned LoadTo32Bits(const char* path);

// Writes the picture of `source` as a 32-bit RGBA PNG; false on failure.
bool WriteRgbaPng(const char* source, const char* target);

}  // namespace direct_freeimage
