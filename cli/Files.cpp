#include "Files.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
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

namespace {

// Creates the file, failing when it exists; false with errno set otherwise.
bool CreateExclusively(const fs::path& name) {
#ifdef _WIN32
  const int fd = ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  ::_close(fd);
#else
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
#endif
  return true;
}

}  // namespace

TAtomicOutput::TAtomicOutput(fs::path destination) : FDestination(std::move(destination)) {
  // A hidden name beside the destination, so that the rename stays on one
  // file system; created exclusively, so that no other writer shares it.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
    fs::path hidden(".");
    hidden += FDestination.filename();
    hidden += std::string(".korvane-") + tag + ".tmp";
    auto name = FDestination;
    name.replace_filename(hidden);
    if (CreateExclusively(name)) {
      FTemporary = std::move(name);
      return;
    }
    if (errno != EEXIST || attempt == 16) throw std::system_error(errno, std::generic_category());
  }
}

TAtomicOutput::~TAtomicOutput() {
  std::error_code ignored;
  if (!FCommitted) fs::remove(FTemporary, ignored);
}

void TAtomicOutput::Commit() {
#ifdef _WIN32
  // Replacing an existing destination, as rename does on Linux.
  if (!MoveFileExW(FTemporary.c_str(), FDestination.c_str(), MOVEFILE_REPLACE_EXISTING))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
#else
  if (::rename(FTemporary.c_str(), FDestination.c_str()) != 0) throw std::system_error(errno, std::generic_category());
#endif
  FCommitted = true;
}

}  // namespace KorvaneTool
