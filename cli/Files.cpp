#include "Files.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include <fcntl.h>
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

TAtomicOutput::TAtomicOutput(fs::path destination) : FDestination(std::move(destination)) {
  // A hidden name beside the destination, so that the rename stays on one
  // file system; created exclusively, so that no other writer shares it.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
    auto name = FDestination;
    name.replace_filename("." + FDestination.filename().string() + ".korvane-" + tag + ".tmp");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      FTemporary = std::move(name);
      return;
    }
    if (errno != EEXIST || attempt == 16) throw std::system_error(errno, std::generic_category());
  }
}

TAtomicOutput::~TAtomicOutput() {
  if (!FCommitted) ::unlink(FTemporary.c_str());
}

void TAtomicOutput::Commit() {
  if (::rename(FTemporary.c_str(), FDestination.c_str()) != 0) throw std::system_error(errno, std::generic_category());
  FCommitted = true;
}

}  // namespace KorvaneTool
