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

// A file name as the library takes it: UTF-16, in the platform's wide
// character type.
using TLibraryName = std::basic_string<WCHAR>;

// The library takes UTF-16 names; Linux names are bytes, read as UTF-8,
// Windows names are UTF-16 already. Empty when the name is not valid UTF-8
// (the library could not open it).
std::optional<TLibraryName> LibraryName(const std::filesystem::path& path);

// A path from a command-line argument, which is UTF-8 (on Windows the
// arguments are converted from the wide command line). Never through the
// ANSI code page, which a std::string would go through on Windows.
std::filesystem::path PathFromArgument(const std::string& utf8);

// A path as UTF-8 text for messages and JSON (on Linux its bytes as they
// are).
std::string PathText(const std::filesystem::path& path);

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
