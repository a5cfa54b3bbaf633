#include "Files.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "win32/kernel.h"

namespace KorvaneTool {

namespace fs = std::filesystem;

#ifdef _WIN32
std::optional<TLibraryName> LibraryName(const fs::path& path) { return TLibraryName(path.native()); }
#else
std::optional<TLibraryName> LibraryName(const fs::path& path) {
  const std::string& utf8 = path.native();
  if (utf8.empty()) return TLibraryName();
  const int length = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  TLibraryName wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), units);
  // Ill-formed bytes turn into U+FFFD: the way back tells.
  std::string back(utf8.size(), '\0');
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, back.data(), length, nullptr, nullptr);
  if (bytes != length || back != utf8) return std::nullopt;
  return wide;
}
#endif

fs::path PathFromArgument(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::string> InputProblem(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) return error.message();
  if (fs::is_directory(status)) return "is a directory";
  if (!fs::is_regular_file(status)) return "not a regular file";
#ifdef _WIN32
  if (::_waccess(path.c_str(), 4) != 0) return std::generic_category().message(errno);
#else
  if (::access(path.c_str(), R_OK) != 0) return std::generic_category().message(errno);
#endif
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
