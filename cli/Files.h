// What the tool needs around the library's calls: UTF-16 file names, the
// reasons an input file cannot be read or an output file cannot be written,
// and bitmaps that delete themselves. The library writes output files whole
// or not at all.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "win32/gdi.h"

namespace KorvaneTool {

// The library takes UTF-16 names; Linux names are bytes, read as UTF-8.
// Empty when the name is not valid UTF-8 (the library could not open it).
std::optional<std::u16string> LibraryName(const std::filesystem::path& path);

// Why an input file cannot be read ("No such file or directory", "is a
// directory", ...); nothing when it looks readable.
std::optional<std::string> InputProblem(const std::filesystem::path& path);

// Why an output file cannot be written ("is a directory", "not a regular
// file", a folder that is not there); nothing when it looks writable. The
// library refuses these too, but cannot say why.
std::optional<std::string> OutputProblem(const std::filesystem::path& path);

struct TBitmapDeleter {
  void operator()(HBITMAP bitmap) const noexcept { DeleteObject(bitmap); }
};
using TUniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TBitmapDeleter>;

}  // namespace KorvaneTool
