// Read-only files and file mappings, with Win32 handles over descriptors.
#include "win32/kernel.h"
#include "win32/kernel_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace {

// Win32 file, mapping and view calls are carried out here on POSIX descriptors and mmap.
// CreateFileW or KorvaneFileFromDescriptor puts a file in one process-wide table,
// CreateFileMappingW builds a mapping that shares ownership of that file, and MapViewOfFile turns
// the mapping into memory recorded by address until UnmapViewOfFile. Calls look a handle up under
// the table's lock, then work on their own shared reference with the lock released. Closing a
// handle therefore only drops the table's reference, and mappings and running calls keep the
// descriptor open. Failures leave a code in this per-thread variable, so one thread's error never
// overwrites another's.
thread_local DWORD g_lastError = 0;

// Whether views map their files rather than copy them (a worker's choice,
// made once at its start).
std::atomic<bool> g_mapViewsDirectly{false};

// Lets a failing call record its error and return in one statement. T is deduced from the result,
// which is why callers spell out the type, as in LPVOID{nullptr}, where a bare nullptr would
// deduce the wrong one.
template <class T>
T Fail(DWORD error, T result) {
  g_lastError = error;
  return result;
}

// Folds errno into the few codes kernel.h defines. A path that runs through a non-folder (ENOTDIR)
// counts as not found, and anything unlisted, such as EIO or EMFILE, comes out as
// ERROR_READ_FAULT.
DWORD ErrnoToError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_READ_FAULT;
  }
}

// An open descriptor, closed with its last holder (its handle or a mapping
// made from it).
struct File {
  explicit File(int descriptor) : fd(descriptor) {}
  // Copying is barred because two owners of one descriptor would close it twice, and the second
  // close could hit an unrelated file that had since been given the same number.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { ::close(fd); }
  const int fd;
};

// Holding the file by shared_ptr lets a caller close the file handle right after making the
// mapping and still map views from it.
struct Mapping {
  std::shared_ptr<File> file;
  // The file's size when the mapping was made. Views use this length even if the file has grown or
  // been cut since.
  std::uint64_t size;
};

// File and mapping handles, numbered apart from the mutexes' handles.
struct Objects {
  // Guards the three members below. It is held only for table work, not during reads or mmap.
  std::mutex lock;
  std::map<std::uintptr_t, std::variant<std::shared_ptr<File>, std::shared_ptr<Mapping>>> handles;
  // Start address of each live view and its length, needed because UnmapViewOfFile is given only
  // the address while munmap also wants the size.
  std::map<const void*, std::size_t> views;
  std::uintptr_t next = 0x40000000;
};

// A function-local static is built on first use, and the language makes that safe between threads,
// so the table is ready even for a call made during static initialisation.
Objects& TheObjects() {
  static Objects objects;
  return objects;
}

// Returns null both for an unknown handle and for one of the other kind, so a mapping handle
// passed to ReadFile is rejected. The result is a copy of the shared_ptr taken under the lock: if
// another thread closes the handle meanwhile, the object and its descriptor live on until the
// caller lets go.
template <class T>
std::shared_ptr<T> Find(HANDLE handle) {
  Objects& objects = TheObjects();
  std::lock_guard lock(objects.lock);
  const auto found = objects.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == objects.handles.end()) return nullptr;
  const auto* object = std::get_if<std::shared_ptr<T>>(&found->second);
  return object != nullptr ? *object : nullptr;
}

template <class T>
HANDLE Register(std::shared_ptr<T> object) {
  Objects& objects = TheObjects();
  std::lock_guard lock(objects.lock);
  // Advancing before use makes the first handle 0x40000004 and the next 0x40000008. Numbers are
  // not reused after a close, so a stale handle does not come to mean a newer object.
  objects.next += 4;
  objects.handles.emplace(objects.next, std::move(object));
  return reinterpret_cast<HANDLE>(objects.next);
}

// Reads exactly `size` bytes from `offset`, unless the file ends first; the
// count read, or -1 on a read error.
ssize_t ReadAt(int fd, void* into, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's file position alone, so filling a view does not disturb
    // ReadFile or SetFilePointerEx on the same file. A short read just loops: with size 10 and 6
    // bytes received, the next call asks for 4 bytes at offset + 6.
    const ssize_t got = ::pread(fd, static_cast<char*>(into) + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// The UTF-8 path of a UTF-16 name; empty for an empty name.
std::string Utf8Path(LPCWSTR name) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating null, so 1 means an empty name and 0 a failed conversion. Both
  // give an empty path, which callers report as ERROR_FILE_NOT_FOUND.
  if (size <= 1) return {};
  std::string path(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, path.data(), size, nullptr, nullptr);
  // Drops the null that the conversion wrote: "a.raw" needs size 6 and ends up as a string of 5.
  path.resize(static_cast<std::size_t>(size - 1));
  return path;
}

}  // namespace

namespace win32_internal {

// False means the handle is not in this table, which lets a caller tell it from other kinds of
// handle. Erasing closes the descriptor only if no mapping or running call still shares the file.
bool CloseFileObject(HANDLE handle) {
  Objects& objects = TheObjects();
  std::lock_guard lock(objects.lock);
  return objects.handles.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
}

}  // namespace win32_internal

extern "C" {

DWORD GetLastError(void) { return g_lastError; }
void SetLastError(DWORD dwErrCode) { g_lastError = dwErrCode; }

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER, DWORD{INVALID_FILE_ATTRIBUTES});
  try {
    const std::string path = Utf8Path(lpFileName);
    struct stat info;
    if (path.empty()) return Fail(ERROR_FILE_NOT_FOUND, DWORD{INVALID_FILE_ATTRIBUTES});
    // stat follows symbolic links, so a link to a folder reports as a folder and a dangling link
    // as not found.
    if (::stat(path.c_str(), &info) != 0) return Fail(ErrnoToError(errno), DWORD{INVALID_FILE_ATTRIBUTES});
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, DWORD{INVALID_FILE_ATTRIBUTES});
  }
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPVOID, DWORD dwCreationDisposition, DWORD,
                   HANDLE) {
  // The access is compared whole, so GENERIC_READ combined with any other bit is refused too.
  if (lpFileName == nullptr || dwDesiredAccess != GENERIC_READ || dwCreationDisposition != OPEN_EXISTING)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  try {
    const std::string path = Utf8Path(lpFileName);
    if (path.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    // Never waits: a FIFO without a writer opens at once instead of
    // holding the caller.
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(ErrnoToError(errno), INVALID_HANDLE_VALUE);
    // From here the File owns the descriptor, so the early returns below close it without further
    // code.
    auto file = std::make_shared<File>(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) return Fail(ErrnoToError(errno), INVALID_HANDLE_VALUE);
    // open succeeds on a folder when only reading is asked for, so the refusal has to be made
    // here.
    if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    // Reads of a regular file block as reads of files do.
    if (S_ISREG(info.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Register(std::move(file));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
}

// The descriptor is lent, not given: it stays valid only while the handle or a mapping keeps the
// file open, and the caller must not close it.
int KorvaneFileDescriptor(HANDLE hFile) {
  const auto file = Find<File>(hFile);
  return file ? file->fd : Fail(ERROR_INVALID_HANDLE, -1);
}

HANDLE KorvaneFileFromDescriptor(int fd) {
  if (fd < 0) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  try {
    return Register(std::make_shared<File>(fd));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
}

DWORD GetFileType(HANDLE hFile) {
  const auto file = Find<File>(hFile);
  struct stat info;
  if (!file || ::fstat(file->fd, &info) != 0) return Fail(ERROR_INVALID_HANDLE, DWORD{FILE_TYPE_UNKNOWN});
  // FILE_TYPE_UNKNOWN is also the failure result. Clearing the error lets a caller tell a valid
  // handle of some other type (last error 0) from a bad handle.
  g_lastError = 0;
  if (S_ISREG(info.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(info.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  const auto file = Find<File>(hFile);
  if (!file || lpFileSize == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  struct stat info;
  if (::fstat(file->fd, &info) != 0) return Fail(ErrnoToError(errno), FALSE);
  lpFileSize->QuadPart = info.st_size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  const auto file = Find<File>(hFile);
  if (!file || dwMoveMethod > FILE_END) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // The position belongs to the open file, so descriptors duplicated from this one, even in
  // another process, move with it. A FIFO or socket cannot seek and fails with
  // ERROR_INVALID_PARAMETER.
  const off_t position = ::lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
  if (position < 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (lpNewFilePointer != nullptr) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              LPVOID lpOverlapped) {
  // Zeroed before any check, so a failed call does not leave an old count behind.
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  const auto file = Find<File>(hFile);
  if (!file || lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead > 0))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  ssize_t got;
  do got = ::read(file->fd, lpBuffer, nNumberOfBytesToRead);
  while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(ErrnoToError(errno), FALSE);
  // The count may be below what was asked, as with a single read(); callers needing an exact
  // amount must loop until they get 0, the end of the file.
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(got);
  return TRUE;
}

HANDLE CreateFileMappingW(HANDLE hFile, LPVOID, DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                          LPCWSTR lpName) {
  // Failures here return null, unlike CreateFileW's INVALID_HANDLE_VALUE, so callers must test the
  // two differently.
  auto file = Find<File>(hFile);
  if (!file || flProtect != PAGE_READONLY || dwMaximumSizeHigh != 0 || dwMaximumSizeLow != 0 || lpName != nullptr)
    return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  struct stat info;
  if (::fstat(file->fd, &info) != 0) return Fail(ErrnoToError(errno), HANDLE{nullptr});
  // Windows maps no empty file.
  if (!S_ISREG(info.st_mode) || info.st_size <= 0) return Fail(ERROR_ACCESS_DENIED, HANDLE{nullptr});
  try {
    return Register(std::make_shared<Mapping>(Mapping{std::move(file), static_cast<std::uint64_t>(info.st_size)}));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
  }
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  const auto mapping = Find<Mapping>(hFileMappingObject);
  // Only whole-file views are accepted: the length must be 0, meaning everything, or exactly the
  // size recorded in the mapping. For a 4096-byte file, 0 and 4096 pass and 1024 fails.
  if (!mapping || dwDesiredAccess != FILE_MAP_READ || dwFileOffsetHigh != 0 || dwFileOffsetLow != 0 ||
      (dwNumberOfBytesToMap != 0 && dwNumberOfBytesToMap != mapping->size) || mapping->size > SIZE_MAX)
    return Fail(ERROR_INVALID_PARAMETER, LPVOID{nullptr});
  const auto size = static_cast<std::size_t>(mapping->size);
  void* view = MAP_FAILED;
  // A file system that maps no files gets the copy.
  if (g_mapViewsDirectly.load(std::memory_order_relaxed))
    view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, mapping->file->fd, 0);
  // Reached by default, as view starts out as MAP_FAILED, and also when the direct mapping above
  // was refused.
  if (view == MAP_FAILED) {
    // Writable at first so that ReadAt can fill it; mprotect then makes it read-only. Anonymous
    // pages start as zeros, which is what remains past the end of a shortened file.
    view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID{nullptr});
    // A file cut since the mapping was made leaves zeros in the view, as its
    // pages would hold past a file's end on Windows.
    if (ReadAt(mapping->file->fd, view, size, 0) < 0 || ::mprotect(view, size, PROT_READ) != 0) {
      // Read errno before munmap, which may change it.
      const DWORD error = ErrnoToError(errno);
      ::munmap(view, size);
      return Fail(error, LPVOID{nullptr});
    }
  }
  try {
    Objects& objects = TheObjects();
    std::lock_guard lock(objects.lock);
    objects.views.emplace(view, size);
  } catch (const std::bad_alloc&) {
    ::munmap(view, size);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID{nullptr});
  }
  return view;
}

// Relaxed order is enough because the flag publishes no other data. Views that already exist stay
// as they were made.
void KorvaneMapFileViewsDirectly(void) { g_mapViewsDirectly.store(true, std::memory_order_relaxed); }

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  std::size_t size = 0;
  {
    Objects& objects = TheObjects();
    std::lock_guard lock(objects.lock);
    const auto found = objects.views.find(lpBaseAddress);
    if (found == objects.views.end()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    size = found->second;
    // The entry goes before the memory is released. In the other order, another thread could be
    // given the same address by mmap while the old entry still stood; its emplace would then be
    // ignored, and this erase would leave that new view unrecorded.
    objects.views.erase(found);
  }
  ::munmap(const_cast<void*>(lpBaseAddress), size);
  return TRUE;
}

}  // extern "C"
