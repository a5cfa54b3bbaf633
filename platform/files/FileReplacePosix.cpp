// The file writer on POSIX systems: descriptors, modes, owners, links,
// space reservation and the rename that replaces a file in one step.
#include <cerrno>
#include <climits>
#include <random>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/FileReplace.h"
#include "files/FileReplaceInternal.h"
#include "win32/kernel.h"

namespace files {

namespace fs = std::filesystem;

namespace {

// Symbolic links followed before a chain counts as a loop (as the kernel).
constexpr int MaxLinks = 40;
// Attempts at a temporary name no other writer has taken.
constexpr int NameAttempts = 16;

std::error_code SystemError(int error) { return {error, std::generic_category()}; }
std::error_code LastError() { return SystemError(errno); }

// A descriptor closed on every way out; Close reports the close's own
// failure, which some file systems use to report a write that failed.
class TDescriptor {
 public:
  explicit TDescriptor(int fd = -1) : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TDescriptor(TDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  std::error_code Close() {
    // Not retried on EINTR: the descriptor is gone whatever close answers.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? std::error_code() : LastError();
  }

 private:
  int fd_;
};

std::error_code WriteAll(int fd, std::span<const std::byte> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return SystemError(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code Sync(int fd) {
  int result;
  do result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  return result == 0 ? std::error_code() : LastError();
}

// Makes the rename itself durable. Best effort: the file is in place and
// whole already, and some file systems cannot sync a folder.
void SyncFolder(const fs::path& folder) {
  TDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) (void)::fsync(fd.Get());
}

// The file a name stands for once symbolic links are followed; a link whose
// target does not exist yet stands for that target, which is then created.
std::error_code FollowLinks(fs::path path, fs::path& target) {
  for (int links = 0;; ++links) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return LastError();
      target = std::move(path);
      return {};
    }
    if (!S_ISLNK(info.st_mode)) {
      target = std::move(path);
      return {};
    }
    if (links == MaxLinks) return SystemError(ELOOP);
    std::error_code error;
    fs::path next = fs::read_symlink(path, error);
    if (error) return error;
    path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
  }
}

// Rewrites an existing file where it is: its inode, links, owner and mode
// stay. The space is reserved before the first byte changes, so that a full
// disk fails the write with the old content still there.
std::error_code RewriteInPlace(const fs::path& file, std::span<const std::byte> content) {
  // Not blocking: should the name have become a FIFO meanwhile, the open
  // must not wait for a reader. Readable where allowed: where the file
  // system cannot reserve space, the C library does it by reading and
  // writing single bytes.
  constexpr int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  TDescriptor fd(::open(file.c_str(), O_RDWR | flags));
  if (!fd.Valid() && errno == EACCES) fd = TDescriptor(::open(file.c_str(), O_WRONLY | flags));
  if (!fd.Valid()) return LastError();
  struct stat info;
  if (::fstat(fd.Get(), &info) != 0) return LastError();
  if (!S_ISREG(info.st_mode)) return detail::NotARegularFile();
  if (!content.empty()) {
    if (const int error = ::posix_fallocate(fd.Get(), 0, static_cast<off_t>(content.size())); error != 0) {
      // Where the system emulates the reservation by writing, it may have
      // grown the file before it failed.
      (void)::ftruncate(fd.Get(), info.st_size);
      return SystemError(error);
    }
  }
  if (auto error = WriteAll(fd.Get(), content)) return error;
  if (::ftruncate(fd.Get(), static_cast<off_t>(content.size())) != 0) return LastError();
  if (auto error = Sync(fd.Get())) return error;
  return fd.Close();
}

// A temporary file beside the destination, removed unless Commit renamed it
// onto the destination.
class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Created exclusively, so that no other writer shares it; private until it
  // has the destination's mode.
  std::error_code Create(const fs::path& destination, mode_t mode) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      fs::path path = detail::TemporaryPath(destination, static_cast<std::uint32_t>(random()));
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = TDescriptor(fd);
        path_ = std::move(path);
        return {};
      }
      if (errno != EEXIST || attempt == NameAttempts) return LastError();
    }
  }

  int Descriptor() const { return fd_.Get(); }
  std::error_code Close() { return fd_.Close(); }

  std::error_code Commit(const fs::path& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return LastError();
    path_.clear();
    return {};
  }

 private:
  fs::path path_;
  TDescriptor fd_;
};

// Gives the temporary file the owner and mode of the file it replaces; false
// when the owner cannot be given (only the superuser may give a file away).
bool TakeOver(int fd, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  // After the owner: a change of owner clears the set-user-ID bits.
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

namespace detail {

fs::path SystemPath(std::u16string_view fileName) {
  if (fileName.empty() || fileName.find(u'\0') != std::u16string_view::npos || fileName.size() > INT_MAX / 4)
    return {};
  const int length = static_cast<int>(fileName.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, fileName.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string name(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, fileName.data(), length, name.data(), size, nullptr, nullptr);
  return fs::path(std::move(name));
}

}  // namespace detail

std::error_code WriteWholeFile(std::u16string_view fileName, std::span<const std::byte> content) {
  const fs::path named = detail::SystemPath(fileName);
  if (named.empty()) return SystemError(ENOENT);
  fs::path target;
  if (auto error = FollowLinks(named, target)) return error;

  struct stat old;
  bool exists = true;
  if (::stat(target.c_str(), &old) != 0) {
    if (errno != ENOENT) return LastError();
    exists = false;
  }
  if (exists) {
    if (S_ISDIR(old.st_mode)) return SystemError(EISDIR);
    if (!S_ISREG(old.st_mode)) return detail::NotARegularFile();
    // A file we may not write stays as it is, although the folder would let
    // us replace it.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return LastError();
  }

  detail::RemoveLeftovers(target.parent_path());
  // Replacing the file would part it from its other names.
  if (exists && old.st_nlink > 1) return RewriteInPlace(target, content);

  TTemporaryFile temporary;
  if (auto error = temporary.Create(target, exists ? 0600 : 0666)) {
    // A writable file in a folder we may not add to is written as before.
    if (exists && (error.value() == EACCES || error.value() == EPERM)) return RewriteInPlace(target, content);
    return error;
  }
  if (exists && !TakeOver(temporary.Descriptor(), old)) return RewriteInPlace(target, content);
  if (auto error = WriteAll(temporary.Descriptor(), content)) return error;
  if (auto error = Sync(temporary.Descriptor())) return error;
  if (auto error = temporary.Close()) return error;
  if (auto error = temporary.Commit(target)) return error;
  SyncFolder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  return {};
}

}  // namespace files
