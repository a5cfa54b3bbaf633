// The file writer on Windows: handles, attributes, hard links, space
// reservation and the replacement of a file in one step (ReplaceFileW, which
// keeps the replaced file's attributes and security).
#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "files/FileReplace.h"
#include "files/FileReplaceInternal.h"
#include "win32/kernel.h"

namespace files {

namespace fs = std::filesystem;

namespace {

// Attempts at a temporary name no other writer has taken.
constexpr int NameAttempts = 16;

std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// A file handle closed on every way out; Close reports the close's own
// failure.
class THandle {
 public:
  explicit THandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~THandle() {
    if (Valid()) CloseHandle(handle_);
  }
  THandle(THandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  THandle& operator=(THandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  std::error_code Close() {
    return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) ? std::error_code() : LastError();
  }

 private:
  HANDLE handle_;
};

std::error_code SetSize(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return LastError();
  return {};
}

std::error_code WriteAll(HANDLE file, std::span<const std::byte> content) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return LastError();
  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data() + done, chunk, &written, nullptr)) return LastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    done += written;
  }
  return {};
}

std::error_code Flush(HANDLE file) { return FlushFileBuffers(file) ? std::error_code() : LastError(); }

// Rewrites an existing file where it is: its other hard links stay. The
// space is reserved before the first byte changes, so that a full disk
// fails the write with the old content still there.
std::error_code RewriteInPlace(const fs::path& file, std::span<const std::byte> content) {
  THandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.Valid()) return LastError();
  LARGE_INTEGER old{};
  if (!GetFileSizeEx(handle.Get(), &old)) return LastError();
  if (static_cast<std::uint64_t>(old.QuadPart) < content.size()) {
    if (auto error = SetSize(handle.Get(), content.size())) {
      (void)SetSize(handle.Get(), static_cast<std::uint64_t>(old.QuadPart));
      return error;
    }
  }
  if (auto error = WriteAll(handle.Get(), content)) return error;
  if (auto error = SetSize(handle.Get(), content.size())) return error;
  if (auto error = Flush(handle.Get())) return error;
  return handle.Close();
}

// A temporary file beside the destination, removed unless Commit put it in
// the destination's place.
class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile() {
    handle_ = THandle();
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Created exclusively, so that no other writer shares it.
  std::error_code Create(const fs::path& destination) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      fs::path path = detail::TemporaryPath(destination, static_cast<std::uint32_t>(random()));
      HANDLE handle =
          CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = THandle(handle);
        path_ = std::move(path);
        return {};
      }
      const DWORD error = GetLastError();
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == NameAttempts)
        return {static_cast<int>(error), std::system_category()};
    }
  }

  HANDLE Handle() const { return handle_.Get(); }
  std::error_code Close() { return handle_.Close(); }

  // Replaces an existing destination keeping its attributes and security,
  // or moves the file onto a new name. Where the replacement fails with
  // both files still in place (Wine's ReplaceFileW answers ERROR_DIRECTORY),
  // the file is moved over the destination, with the destination's
  // attributes.
  std::error_code Commit(const fs::path& destination, bool exists, DWORD attributes) {
    bool done = exists ? ReplaceFileW(destination.c_str(), path_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                      nullptr, nullptr)
                       : MoveFileExW(path_.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!done && exists && GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES) {
      (void)SetFileAttributesW(path_.c_str(), attributes);
      done = MoveFileExW(path_.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!done) return LastError();
    path_.clear();
    return {};
  }

 private:
  fs::path path_;
  THandle handle_;
};

}  // namespace

namespace detail {

fs::path SystemPath(std::u16string_view fileName) {
  if (fileName.empty() || fileName.find(u'\0') != std::u16string_view::npos) return {};
  return fs::path(std::wstring(fileName.begin(), fileName.end()));
}

}  // namespace detail

std::error_code WriteWholeFile(std::u16string_view fileName, std::span<const std::byte> content) {
  const fs::path target = detail::SystemPath(fileName);
  if (target.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);

  // The attributes of the file a link stands for: a link is followed and its
  // target written.
  bool exists = true;
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &attributes)) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return {static_cast<int>(error), std::system_category()};
    exists = false;
  }
  DWORD links = 1;
  if (exists) {
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
    std::error_code error;
    if (!fs::is_regular_file(target, error)) return detail::NotARegularFile();
    // A file we may not write stays as it is, although the folder would let
    // us replace it.
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      return {static_cast<int>(ERROR_ACCESS_DENIED), std::system_category()};
    THandle handle(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle.Valid() && GetFileInformationByHandle(handle.Get(), &information))
      links = information.nNumberOfLinks;
  }

  detail::RemoveLeftovers(target.parent_path());
  // Replacing the file would part it from its other names.
  if (exists && links > 1) return RewriteInPlace(target, content);

  TTemporaryFile temporary;
  if (auto error = temporary.Create(target)) {
    // A writable file in a folder we may not add to is written as before.
    if (exists && error.value() == static_cast<int>(ERROR_ACCESS_DENIED)) return RewriteInPlace(target, content);
    return error;
  }
  if (auto error = WriteAll(temporary.Handle(), content)) return error;
  if (auto error = Flush(temporary.Handle())) return error;
  if (auto error = temporary.Close()) return error;
  return temporary.Commit(target, exists, attributes.dwFileAttributes);
}

}  // namespace files
