/*
 * Implements a small part of COM over POSIX calls: a per-thread initialisation count, GUID text,
 * task memory, and streams over memory or a file. The exported functions at the end check their
 * arguments, then build a MemoryStream or FileStream and hand it out as an IStream. Both stream
 * classes take CopyTo and the seek arithmetic from StreamBase, and supply the Read and Write that
 * CopyTo runs on. A FileStream keeps its position in the descriptor, a MemoryStream in a field.
 */
#include "win32/com.h"

#include "win32/com_internal.h"
#include "win32/kernel.h"
#include "win32/wincodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using win32_internal::ComObject;
using win32_internal::ErrnoToHResult;
using win32_internal::Guarded;
using win32_internal::MakeComObject;

namespace {

// CoInitializeEx calls on this thread not yet matched by CoUninitialize. The count only chooses
// between S_OK and S_FALSE; CoCreateInstance does not consult it.
thread_local ULONG t_comInitCount = 0;

// ---- GUID text -------------------------------------------------------------

int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[at...]; false on a non-digit.
bool ReadHex(LPCOLESTR text, size_t at, int digits, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[at + static_cast<size_t>(i)]);
    if (v < 0) return false;
    // The first digit ends up highest: "1F" gives 1, then 1 * 16 + 15 = 31. The longest group read
    // here has 12 digits, or 48 bits, so nothing is shifted out.
    value = (value << 4) | static_cast<std::uint64_t>(v);
  }
  return true;
}

// Writes to guid only after the whole text has proved well formed.
bool ParseGuid(LPCOLESTR text, GUID& guid) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  constexpr size_t kLength = 38;
  // Rules out an early terminator first, so that the fixed positions tested next, up to the
  // terminator at 38, lie inside the string.
  for (size_t i = 0; i < kLength; ++i)
    if (text[i] == 0) return false;
  if (text[kLength] != 0 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
      text[19] != u'-' || text[24] != u'-')
    return false;
  std::uint64_t d1, d2, d3, d4, d5;
  if (!ReadHex(text, 1, 8, d1) || !ReadHex(text, 10, 4, d2) || !ReadHex(text, 15, 4, d3) ||
      !ReadHex(text, 20, 4, d4) || !ReadHex(text, 25, 12, d5))
    return false;
  guid.Data1 = static_cast<DWORD>(d1);
  guid.Data2 = static_cast<WORD>(d2);
  guid.Data3 = static_cast<WORD>(d3);
  // The last two groups are bytes in reading order, not integers like Data1 to Data3: a fourth
  // group of "C000" gives 0xC0, then 0x00.
  guid.Data4[0] = static_cast<BYTE>(d4 >> 8);
  guid.Data4[1] = static_cast<BYTE>(d4);
  // The shift runs from 40 down to 0, so the leftmost pair of the twelve digits lands in Data4[2].
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<BYTE>(d5 >> (8 * (5 - i)));
  return true;
}

// The common body of CLSIDFromString and IIDFromString, which differ only in the code for
// malformed text. A null text succeeds and gives GUID_NULL; malformed text fails and leaves
// GUID_NULL too.
HRESULT GuidFromString(LPCOLESTR text, GUID* guid, HRESULT malformed) {
  if (guid == nullptr) return E_INVALIDARG;
  *guid = GUID_NULL;
  if (text == nullptr) return S_OK;
  GUID parsed;
  if (!ParseGuid(text, parsed)) return malformed;
  *guid = parsed;
  return S_OK;
}

// ---- Streams ---------------------------------------------------------------


// The part of IStream that every stream here shares: CopyTo through Read
// and Write, no region locks, nothing to commit or revert.
template <class Derived>
class StreamBase : public ComObject<Derived, IStream> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_ISequentialStream,
                                                                    &IID_IStream};

  // Copies up to cb bytes between the current positions of the two streams, and moves both. The
  // counts are also reported when a Read or Write fails, so the caller can tell how far the copy
  // came.
  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    return Guarded([&] {
      if (pstm == nullptr) return STG_E_INVALIDPOINTER;
      std::vector<BYTE> buffer(64 * 1024);
      ULONGLONG read = 0, written = 0;
      HRESULT hr = S_OK;
      while (read < cb.QuadPart) {
        // A request for 100000 bytes becomes one chunk of 65536 and one of 34464.
        const auto chunk = static_cast<ULONG>(std::min<ULONGLONG>(buffer.size(), cb.QuadPart - read));
        ULONG got = 0;
        hr = this->Read(buffer.data(), chunk, &got);
        // Counted before the result is examined: a failing Read can still have delivered bytes, as
        // FileStream's does, and these are written out before the loop ends.
        read += got;
        if (got > 0) {
          ULONG put = 0;
          const HRESULT wr = pstm->Write(buffer.data(), got, &put);
          written += put;
          // A short write counts as a failure even when the target reports success; otherwise the
          // bytes left over would be lost unnoticed.
          if (FAILED(wr) || put < got) {
            hr = FAILED(wr) ? wr : STG_E_MEDIUMFULL;
            break;
          }
        }
        // A short read means the end of the data. Reaching it before cb bytes is still a success,
        // so implementations of Read must fill the request whenever they can.
        if (FAILED(hr) || got < chunk) break;
      }
      if (pcbRead) pcbRead->QuadPart = read;
      if (pcbWritten) pcbWritten->QuadPart = written;
      return FAILED(hr) ? hr : S_OK;
    });
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

 protected:
  // Clearing the whole structure leaves pwcsName null, so the caller has no name to free and the
  // Stat methods can ignore their flag.
  static void FillStat(STATSTG* stat, ULONGLONG size, DWORD mode) {
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size;
    stat->grfMode = mode;
  }
  // The new position of a seek, or false when it would be negative or the
  // origin is unknown.
  static bool NewPosition(LONGLONG move, DWORD origin, ULONGLONG current, ULONGLONG size, ULONGLONG& result) {
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(current);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(size);
        break;
      default:
        return false;
    }
    LONGLONG target;
    // The builtin reports a sum that does not fit, where plain signed addition would be undefined.
    // With a size of 100, a move of -30 from the end gives 70 and -101 is refused; a target beyond
    // the end is allowed.
    if (__builtin_add_overflow(base, move, &target) || target < 0) return false;
    result = static_cast<ULONGLONG>(target);
    return true;
  }
};

// A growable stream over memory it owns.
class MemoryStream final : public StreamBase<MemoryStream> {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<BYTE> data, ULONGLONG position = 0)
      : data_(std::move(data)), position_(position) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    ULONG count = 0;
    // A seek or a shrinking SetSize can leave the position beyond the end. That reads 0 bytes with
    // S_OK, and the test keeps the subtraction from wrapping around.
    if (position_ < data_.size()) {
      count = static_cast<ULONG>(std::min<ULONGLONG>(cb, data_.size() - position_));
      std::copy_n(data_.data() + position_, count, static_cast<BYTE*>(pv));
      position_ += count;
    }
    if (pcbRead) *pcbRead = count;
    return S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    return Guarded([&] {
      const ULONGLONG end = position_ + cb;
      if (end > data_.max_size()) return STG_E_MEDIUMFULL;
      // Fills any gap a seek left with zeros: 2 bytes written at position 10 of a 4-byte stream
      // make it 12 long, with bytes 4 to 9 zero. If the allocation throws, data and position are
      // unchanged.
      if (end > data_.size()) data_.resize(static_cast<size_t>(end));
      std::copy_n(static_cast<const BYTE*>(pv), cb, data_.data() + position_);
      position_ = end;
      if (pcbWritten) *pcbWritten = cb;
      return S_OK;
    });
  }
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    ULONGLONG target;
    if (!NewPosition(dlibMove.QuadPart, dwOrigin, position_, data_.size(), target)) return STG_E_INVALIDFUNCTION;
    position_ = target;
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }
  // Leaves the position alone, even when the data now ends before it. Added bytes are zero.
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override {
    return Guarded([&] {
      if (libNewSize.QuadPart > data_.max_size()) return STG_E_MEDIUMFULL;
      data_.resize(static_cast<size_t>(libNewSize.QuadPart));
      return S_OK;
    });
  }
  HRESULT Stat(STATSTG* pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    FillStat(pstatstg, data_.size(), STGM_READWRITE);
    return S_OK;
  }
  HRESULT Clone(IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    // The clone starts at the same position but has its own copy of the bytes, so later writes to
    // one stream do not show in the other.
    return Guarded([&] { return win32_internal::ReturnObject(MakeComObject<MemoryStream>(data_, position_), ppstm); });
  }

 private:
  std::vector<BYTE> data_;
  ULONGLONG position_ = 0;
};

// A stream over an open file descriptor, which it closes.
class FileStream final : public StreamBase<FileStream> {
 public:
  // The object owns fd once it is constructed; the code that creates it closes fd only when
  // construction fails.
  FileStream(int fd, DWORD mode) : fd_(fd), mode_(mode) {}
  ~FileStream() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    auto* out = static_cast<BYTE*>(pv);
    ULONG done = 0;
    while (done < cb) {
      // The system may deliver less than asked for, so the loop continues until the buffer is full
      // or a 0 marks the end of the file. CopyTo depends on this.
      const ssize_t n = ::read(fd_, out + done, cb - done);
      // A signal came before any byte was transferred, so the same call is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Bytes from earlier rounds are already in the buffer and the file position is past them,
        // so they are reported along with the error.
        if (pcbRead) *pcbRead = done;
        return STG_E_READFAULT;
      }
      if (n == 0) break;
      done += static_cast<ULONG>(n);
    }
    if (pcbRead) *pcbRead = done;
    return S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    const auto* in = static_cast<const BYTE*>(pv);
    ULONG done = 0;
    while (done < cb) {
      const ssize_t n = ::write(fd_, in + done, cb - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (pcbWritten) *pcbWritten = done;
        return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      }
      done += static_cast<ULONG>(n);
    }
    if (pcbWritten) *pcbWritten = done;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    struct stat info;
    // Moving by 0 only asks for the position. The target is then worked out by NewPosition, so
    // both stream classes refuse the same moves.
    const off_t current = ::lseek(fd_, 0, SEEK_CUR);
    if (current < 0 || ::fstat(fd_, &info) != 0) return STG_E_SEEKERROR;
    ULONGLONG target;
    if (!NewPosition(dlibMove.QuadPart, dwOrigin, static_cast<ULONGLONG>(current),
                     static_cast<ULONGLONG>(info.st_size), target) ||
        target > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max()))
      return STG_E_INVALIDFUNCTION;
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return STG_E_SEEKERROR;
    if (plibNewPosition) plibNewPosition->QuadPart = target;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override {
    if (libNewSize.QuadPart > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max())) return STG_E_INVALIDFUNCTION;
    // ftruncate does not move the file position, and an extension reads as zeros. A descriptor
    // opened only for reading fails here and is reported as access denied.
    if (::ftruncate(fd_, static_cast<off_t>(libNewSize.QuadPart)) != 0)
      return errno == ENOSPC || errno == EFBIG ? STG_E_MEDIUMFULL : STG_E_ACCESSDENIED;
    return S_OK;
  }
  HRESULT Stat(STATSTG* pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    struct stat info;
    if (::fstat(fd_, &info) != 0) return STG_E_ACCESSDENIED;
    FillStat(pstatstg, static_cast<ULONGLONG>(info.st_size), mode_);
    return S_OK;
  }
  HRESULT Clone(IStream** ppstm) override {
    if (ppstm) *ppstm = nullptr;
    // Duplicated descriptors share one file position, whereas a COM clone has a seek pointer of
    // its own.
    return E_NOTIMPL;
  }

 private:
  int fd_;
  // The mode the file was opened with, for Stat to report. Read and Write do not check it; the
  // descriptor's own flags decide.
  DWORD mode_;
};

}  // namespace

// The HRESULT for an errno value from opening or reading a file.
HRESULT win32_internal::ErrnoToHResult(int error) {
  switch (error) {
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    // Opening a folder for writing fails with EISDIR. The result matches what
    // SHCreateStreamOnFileEx returns for a folder opened for reading.
    case EISDIR:
    case EROFS:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case EEXIST:
      return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    case ENOMEM:
      return E_OUTOFMEMORY;
    case ENOSPC:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default:
      return E_FAIL;
  }
}

extern "C" {

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

// Both results are successes, and each call needs its own CoUninitialize. The threading model is
// ignored, so asking for a different one is not refused.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_comInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // Without the test an unmatched call would wrap the unsigned count to its maximum, and the next
  // CoInitializeEx would answer S_FALSE.
  if (t_comInitCount > 0) --t_comInitCount;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  // The context is a mask: any combination that includes the in-process server will do.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  if (IsEqualCLSID(rclsid, CLSID_WICImagingFactory)) return win32_internal::CreateImagingFactory(riid, ppv);
  return REGDB_E_CLASSNOTREG;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) { return GuidFromString(lpsz, pclsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) { return GuidFromString(lpsz, lpiid, E_INVALIDARG); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // 38 characters and the terminator; a smaller buffer gets nothing written and the result 0.
  constexpr int kUnits = 39;
  if (lpsz == nullptr || cchMax < kUnits) return 0;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int at = 0;
  auto put = [&](std::uint64_t value, int digits) {
    // Writes the highest digit first and keeps leading zeros: 0x2A in 4 digits is shifted by 12,
    // 8, 4 and 0 and gives 002A.
    for (int i = digits - 1; i >= 0; --i) lpsz[at++] = static_cast<WCHAR>(kDigits[(value >> (4 * i)) & 0xF]);
  };
  lpsz[at++] = u'{';
  put(rguid.Data1, 8);
  lpsz[at++] = u'-';
  put(rguid.Data2, 4);
  lpsz[at++] = u'-';
  put(rguid.Data3, 4);
  lpsz[at++] = u'-';
  put(rguid.Data4[0], 2);
  put(rguid.Data4[1], 2);
  lpsz[at++] = u'-';
  for (int i = 2; i < 8; ++i) put(rguid.Data4[i], 2);
  lpsz[at++] = u'}';
  lpsz[at++] = 0;
  return at;
}

// malloc(0) may return null, which a caller would take for lack of memory. The block must go back
// through CoTaskMemFree.
LPVOID CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb == 0 ? 1 : cb); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit) {
  try {
    std::vector<BYTE> data;
    // The bytes are copied, so the caller's buffer may go afterwards. A null pInit gives an empty
    // stream whatever cbInit says.
    if (pInit != nullptr) data.assign(pInit, pInit + cbInit);
    // Detach passes the reference to the caller, who must release it.
    return MakeComObject<MemoryStream>(std::move(data)).Detach();
  } catch (...) {
    return nullptr;
  }
}

HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD, BOOL fCreate, IStream* pstmTemplate,
                               IStream** ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (pszFile == nullptr || pstmTemplate != nullptr) return E_INVALIDARG;
  return Guarded([&] {
    int flags = O_CLOEXEC;
    // The low two bits hold the access mode; the value 3 names none and is refused.
    switch (grfMode & 0x3) {
      case STGM_READ:
        flags |= O_RDONLY;
        break;
      case STGM_WRITE:
        flags |= O_WRONLY;
        break;
      case STGM_READWRITE:
        flags |= O_RDWR;
        break;
      default:
        return E_INVALIDARG;
    }
    const bool writable = (grfMode & 0x3) != STGM_READ;
    // STGM_CREATE empties an existing file and takes precedence over fCreate, which alone demands
    // a new file and fails when one exists. Both need write access.
    if (grfMode & STGM_CREATE) {
      if (!writable) return E_INVALIDARG;
      flags |= O_CREAT | O_TRUNC;
    } else if (fCreate) {
      if (!writable) return E_INVALIDARG;
      flags |= O_CREAT | O_EXCL;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, pszFile, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the terminator: "a.bmp" gives 6, an empty name 1 and a failed conversion
    // 0.
    if (size <= 1) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::string path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, pszFile, -1, path.data(), size, nullptr, nullptr);
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Saved at once, because the stat below can change errno.
      const int error = errno;
      // As on Windows, a missing folder is a missing path, not a missing file.
      const auto slash = path.find_last_of('/');
      struct stat folder;
      // For "/data/x/a.png" the folder "/data/x" is examined. A file directly under the root has
      // its slash at 0, which would leave an empty folder name, so it is left out.
      if (error == ENOENT && slash != std::string::npos && slash > 0 &&
          ::stat(path.substr(0, slash).c_str(), &folder) != 0)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      return ErrnoToHResult(error);
    }
    struct stat info;
    // Opening a folder for reading succeeds on POSIX systems, so it has to be refused here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      ::close(fd);
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    ComPtr<FileStream> stream;
    // Until a stream object exists nothing else closes fd, so a failed allocation must do it here
    // before the exception travels on.
    try {
      stream = MakeComObject<FileStream>(fd, grfMode);
    } catch (...) {
      ::close(fd);
      throw;
    }
    return win32_internal::ReturnObject(std::move(stream), ppstm);
  });
}

}  // extern "C"
