// What the tool needs around the library's calls: UTF-16 file names, the
// reasons an input file cannot be read or an output file cannot be written,
// standard input and output through temporary files, the error stream's
// terminal, and bitmaps that delete themselves. The library writes output
// files whole or not at all.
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

// "-", or a name for the standard input when that is no regular file
// (/dev/stdin from a pipe): the library's file loads take regular files only,
// so such input is copied into a temporary file first.
bool NamesStandardInput(const std::filesystem::path& path);
// "-" as an output name: the standard output.
bool NamesStandardOutput(const std::filesystem::path& path);

// An empty file of this process's own in the temporary folder, removed when
// the object goes.
class TTemporaryFile {
 public:
  // Throws std::system_error when no file can be made.
  TTemporaryFile();
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

// The whole standard input into the file; the reason when that fails.
std::optional<std::string> CopyStandardInputTo(const std::filesystem::path& file);
// The whole file onto the standard output; the reason when that fails.
std::optional<std::string> CopyToStandardOutput(const std::filesystem::path& file);

// The width of the terminal the error stream goes to, in columns; 0 when it
// goes to no terminal.
int ErrorTerminalWidth();

struct TBitmapDeleter {
  void operator()(HBITMAP bitmap) const noexcept { DeleteObject(bitmap); }
};
using TUniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TBitmapDeleter>;

}  // namespace KorvaneTool
