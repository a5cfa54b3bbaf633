// Recognition of camera RAW files by their file-name extension.
#pragma once

#include <span>
#include <string_view>

namespace LibRawFunctions {

// True when the extension of the file name (from its last dot, with no '/'
// after it) is, lower-cased, one of the camera RAW extensions. The file is
// not opened.
bool IsRAWFile(std::u16string_view FileName);

// The camera RAW extensions, lower-case with their dot (".cr2"), in the order
// IsRAWFile tests them: for file pickers that offer what LibRaw takes.
std::span<const std::u16string_view> RAWExtensions();

}  // namespace LibRawFunctions
