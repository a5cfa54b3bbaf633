#include "Files.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "win32/kernel.h"

namespace KorvaneTool {

namespace fs = std::filesystem;

std::optional<std::u16string> LibraryName(const fs::path& path) {
  const std::string& utf8 = path.native();
  if (utf8.empty()) return std::u16string();
  const int length = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), units);
  // Ill-formed bytes turn into U+FFFD: the way back tells.
  std::string back(utf8.size(), '\0');
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, back.data(), length, nullptr, nullptr);
  if (bytes != length || back != utf8) return std::nullopt;
  return wide;
}

std::optional<std::string> InputProblem(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) return error.message();
  if (fs::is_directory(status)) return "is a directory";
  if (!fs::is_regular_file(status)) return "not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return std::generic_category().message(errno);
  return std::nullopt;
}

std::optional<std::string> OutputProblem(const fs::path& path) {
  std::error_code error;
  // Through a symbolic link: the library writes its target.
  const auto status = fs::status(path, error);
  if (!error && fs::exists(status)) {
    if (fs::is_directory(status)) return "is a directory";
    if (!fs::is_regular_file(status)) return "not a regular file";
    return std::nullopt;
  }
  const auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const auto folderStatus = fs::status(folder, error);
  if (error) return error.message();
  if (!fs::is_directory(folderStatus)) return std::generic_category().message(ENOTDIR);
  return std::nullopt;
}

}  // namespace KorvaneTool
