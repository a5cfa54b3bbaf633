/*
 * Carries file names and bytes between the command line, the library and the standard streams.
 * Names are converted and checked before use, with problems returned as text for the caller to
 * report. Piped data goes through a TTemporaryFile: CopyStandardInputTo fills one before the
 * library reads it, and CopyToStandardOutput sends one on after the library has written it. The
 * temporary file must outlive both steps, since its destructor deletes it.
 */
#include "Files.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "win32/kernel.h"

namespace KorvaneTool {

namespace fs = std::filesystem;

#ifdef _WIN32
// Paths are already wide here, so there is nothing to convert or reject.
std::optional<TLibraryName> LibraryName(const fs::path& path) { return TLibraryName(path.native()); }
#else
std::optional<TLibraryName> LibraryName(const fs::path& path) {
  const std::string& utf8 = path.native();
  // Handled apart, because a count of 0 units means failure below.
  if (utf8.empty()) return TLibraryName();
  const int length = static_cast<int>(utf8.size());
  // With no buffer this call just counts the units; the second one fills the string.
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  TLibraryName wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), units);
  // Ill-formed bytes turn into U+FFFD: the way back tells.
  std::string back(utf8.size(), '\0');
  // The buffer has room for exactly the original bytes. In a two-byte name "a" plus 0xFF, the bad
  // byte becomes U+FFFD, which takes three bytes, so the four needed do not fit and the name is
  // refused. A name that really holds U+FFFD comes back equal and passes.
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, back.data(), length, nullptr, nullptr);
  if (bytes != length || back != utf8) return std::nullopt;
  return wide;
}
#endif

// Going through u8string makes the path read the bytes as UTF-8 on every platform, rather than in
// the Windows code page.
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
  // Mode 4 asks for read permission.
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
  // An error here is not reported, since a destination that does not exist yet is fine; the
  // folder's query below sets the error variable afresh.
  if (!error && fs::exists(status)) {
    if (fs::is_directory(status)) return "is a directory";
    if (!fs::is_regular_file(status)) return "not a regular file";
    return std::nullopt;
  }
  // A bare name such as "out.png" has an empty parent, which stands for the current folder.
  const auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const auto folderStatus = fs::status(folder, error);
  if (error) return error.message();
  if (!fs::is_directory(folderStatus)) return std::generic_category().message(ENOTDIR);
  return std::nullopt;
}

bool NamesStandardInput(const fs::path& path) {
  if (path.native() == fs::path::string_type(1, fs::path::value_type{'-'})) return true;
#ifdef _WIN32
  return false;
#else
  // /dev/stdin, /proc/self/fd/0: the same open file as descriptor 0. A
  // regular file behind it is read by name like any other.
  struct stat named {}, input {};
  // Device and inode must both match. With piped input /dev/stdin gives true; with input
  // redirected from a regular file it gives false and is opened by its path.
  return ::stat(path.c_str(), &named) == 0 && ::fstat(STDIN_FILENO, &input) == 0 && !S_ISREG(input.st_mode) &&
         named.st_dev == input.st_dev && named.st_ino == input.st_ino;
#endif
}

bool NamesStandardOutput(const fs::path& path) {
  return path.native() == fs::path::string_type(1, fs::path::value_type{'-'});
}

namespace {

// Drops the result of fclose, so a writer that must know whether its data arrived has to close the
// file itself.
struct TFileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using TUniqueFile = std::unique_ptr<std::FILE, TFileCloser>;

// Binary mode keeps Windows from translating line ends inside picture data. The result is null on
// failure, with the reason in errno.
TUniqueFile OpenFile(const fs::path& path, bool write) {
#ifdef _WIN32
  return TUniqueFile(::_wfopen(path.c_str(), write ? L"wb" : L"rb"));
#else
  return TUniqueFile(std::fopen(path.c_str(), write ? "wb" : "rb"));
#endif
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Everything from one stream into the other; the reason when a read or a
// write fails.
std::optional<std::string> Pump(std::FILE* from, std::FILE* to, const char* reading, const char* writing) {
  std::array<char, 65536> buffer;
  for (;;) {
    // A short read means the end or an error, and ferror tells them apart after the loop. 150000
    // bytes arrive as 65536, 65536 and 18928; the last block is written before the loop stops.
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, to) != got) return std::string(writing) + ErrnoText(errno);
    if (got < buffer.size()) break;
  }
  if (std::ferror(from)) return std::string(reading) + ErrnoText(errno);
  return std::nullopt;
}

}  // namespace

TTemporaryFile::TTemporaryFile() {
#ifdef _WIN32
  std::array<wchar_t, MAX_PATH + 1> folder{}, name{};
  // Passing 0 as the number makes Windows pick an unused name and create the file, which reserves
  // it.
  if (GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()) == 0 ||
      GetTempFileNameW(folder.data(), L"kvn", 0, name.data()) == 0)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "temporary file");
  FPath = name.data();
#else
  std::string name = (fs::temp_directory_path() / "korvane-XXXXXX").native();
  // mkstemp writes the chosen letters over the six X's, so the string must be modifiable. It also
  // creates the file, which stays in place, empty, once the descriptor is closed.
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "temporary file");
  ::close(descriptor);
  FPath = name;
#endif
}

TTemporaryFile::~TTemporaryFile() {
  // The error code overload keeps remove from throwing out of a destructor; a file that cannot be
  // deleted is left behind silently.
  std::error_code ignored;
  fs::remove(FPath, ignored);
}

std::optional<std::string> CopyStandardInputTo(const fs::path& file) {
#ifdef _WIN32
  ::_setmode(::_fileno(stdin), _O_BINARY);
#endif
  TUniqueFile target = OpenFile(file, true);
  if (!target) return "cannot make a temporary file: " + ErrnoText(errno);
  if (auto failure = Pump(stdin, target.get(), "cannot read: ", "cannot write a temporary file: ")) return failure;
  // The last buffered bytes may be written only at the close, so a full disk can show up here.
  // release() hands the file over, so that the deleter does not close it again.
  if (std::fclose(target.release()) != 0) return "cannot write a temporary file: " + ErrnoText(errno);
  return std::nullopt;
}

std::optional<std::string> CopyToStandardOutput(const fs::path& file) {
#ifdef _WIN32
  ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
  const TUniqueFile source = OpenFile(file, false);
  if (!source) return "cannot read the result back: " + ErrnoText(errno);
  std::fflush(stdout);
  if (auto failure = Pump(source.get(), stdout, "cannot read the result back: ", "cannot write: ")) return failure;
  // fwrite may have done no more than fill the buffer; the flush brings out a failure such as a
  // full disk.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return "cannot write: " + ErrnoText(errno);
  return std::nullopt;
}

// Returns 0 when the error stream is no terminal. Otherwise the terminal's own answer comes first,
// then COLUMNS, then 80.
int ErrorTerminalWidth() {
  constexpr int Usual = 80;
#ifdef _WIN32
  if (::_isatty(::_fileno(stderr)) == 0) return 0;
  CONSOLE_SCREEN_BUFFER_INFO console{};
  // Both window edges are inclusive, hence the 1: columns 0 to 119 make 120.
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &console))
    return console.srWindow.Right - console.srWindow.Left + 1;
#else
  if (::isatty(STDERR_FILENO) != 1) return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  // A terminal that does not say its size: the shell's word for it.
  if (const char* columns = std::getenv("COLUMNS")) {
    // atoi gives 0 for text that is no number, which falls through to the usual width.
    const int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return Usual;
}

}  // namespace KorvaneTool
