// What the tool needs around the library's calls: UTF-16 file names, the
// reason an input file cannot be read, bitmaps that delete themselves, and
// output files that appear whole or not at all.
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

struct TBitmapDeleter {
  void operator()(HBITMAP bitmap) const noexcept { DeleteObject(bitmap); }
};
using TUniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TBitmapDeleter>;

// An output file written under a temporary name in its destination folder
// and renamed onto its final name by Commit, so that a reader never sees it
// half-written and a failure leaves the destination as it was. Without a
// Commit the temporary file is removed.
class TAtomicOutput {
 public:
  // Creates the empty temporary file; throws std::system_error.
  explicit TAtomicOutput(std::filesystem::path destination);
  ~TAtomicOutput();
  TAtomicOutput(const TAtomicOutput&) = delete;
  TAtomicOutput& operator=(const TAtomicOutput&) = delete;

  const std::filesystem::path& TemporaryPath() const { return FTemporary; }
  // Moves the written file onto the destination; throws std::system_error.
  void Commit();

 private:
  std::filesystem::path FDestination;
  std::filesystem::path FTemporary;
  bool FCommitted = false;
};

}  // namespace KorvaneTool
