/*
 * Moves bytes between callers and a memory block, a C library file or a Windows handle, behind one
 * stream interface. The exact-count and copying methods of TStream run through Read64 and Write64,
 * which by default cut a large count into pieces for the virtual Read and Write; the memory
 * streams turn this round and do the work in the 64-bit forms. A stream has a single position that
 * reading, writing and seeking share, so code that asks for a size by seeking must put the
 * position back. Failures below the exact-count methods show as short counts or -1, and ReadBuffer
 * and WriteBuffer turn them into exceptions.
 */
#include "vcl/Classes.h"

#include "win32/kernel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>

namespace vcl {

namespace {

// The largest count that Read and Write can take. A request for 5 GiB goes out as 2147483647,
// 2147483647 and 1073741826 bytes.
constexpr std::int64_t MaxPiece = INT32_MAX;
// The copy buffer of CopyFrom.
constexpr std::int64_t CopyBufferSize = 64 * 1024;
// ReadRestOfStream asks for at most RestReadPiece bytes at once; its block
// starts at the claimed size, kept between RestFirstBlock and RestReadPiece,
// and doubles as the data arrive.
constexpr std::int64_t RestReadPiece = 1024 * 1024;
constexpr std::int64_t RestFirstBlock = 64 * 1024;

// Files are opened by their UTF-16 names on Windows, where a narrow name would
// go through the ANSI code page; elsewhere by their UTF-8 names. Positions
// are 64-bit on both platforms.
std::filesystem::path NativePath(const UnicodeString& fileName, const std::string& utf8) {
#ifdef _WIN32
  (void)utf8;
  return std::filesystem::path(std::wstring(PWideChar(fileName), fileName.size()));
#else
  (void)fileName;
  return std::filesystem::path(utf8);
#endif
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  // The modes passed in are plain ASCII, so widening them character by character is enough.
  const std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// Returns 0 on success, as fseek does; TFileStream::Seek reports any other result as -1.
int SeekFile(std::FILE* file, std::int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, offset, whence);
#else
  return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t TellFile(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

// Position arithmetic wraps instead of overflowing: an absurd offset gives an
// absurd position (where reads find nothing), never undefined behaviour.
std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) {
  // Unsigned addition is modulo 2^64, so INT64_MAX plus 1 becomes INT64_MIN. The memory streams
  // answer such a negative position by transferring nothing.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

// --- TStream -----------------------------------------------------------------

std::int64_t TStream::Read64(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* at = static_cast<std::byte*>(buffer);
  while (done < count) {
    const auto piece = static_cast<std::int32_t>(std::min(count - done, MaxPiece));
    const std::int32_t got = Read(at + done, piece);
    // Zero and negative results both end the loop, so an error code is never added to the total.
    if (got <= 0) break;
    done += got;
    // A short piece counts as the end of the data, and Read is not asked again.
    if (got < piece) break;
  }
  return done;
}

std::int64_t TStream::Write64(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  const auto* at = static_cast<const std::byte*>(buffer);
  while (done < count) {
    const auto piece = static_cast<std::int32_t>(std::min(count - done, MaxPiece));
    const std::int32_t put = Write(at + done, piece);
    // As in Read64, what was written before the failure still counts, so the caller can tell how
    // far it got.
    if (put <= 0) break;
    done += put;
    if (put < piece) break;
  }
  return done;
}

std::int32_t TStream::Seek32(std::int32_t offset, std::uint16_t origin) {
  // Only the low 32 bits of the new position fit.
  return static_cast<std::int32_t>(Seek(offset, static_cast<TSeekOrigin>(origin)));
}

// This default and Seek32 call each other, so a descendant that overrides neither would recurse
// without end.
std::int64_t TStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset < INT32_MIN || offset > INT32_MAX) throw ERangeError("Range check error");
  return Seek32(static_cast<std::int32_t>(offset), origin);
}

std::int64_t TStream::Size() {
  // The position has to be taken first, because the seek to the end loses it.
  const std::int64_t position = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// The request is dropped without an error. THandleStream keeps this default, so resizing one
// changes nothing.
void TStream::SetSize(std::int64_t) {}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // When this raises, the stream has already moved and the buffer may be partly filled. A count of
  // 0 does not touch the stream at all.
  if (count != 0 && Read64(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write64(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A negative count is treated like 0: the source is rewound and its whole size becomes the
  // count.
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const std::int64_t result = count;
  if (count <= 0) return result;
  // A small copy allocates only what it needs. Copying 150000 bytes uses a 65536-byte buffer and
  // pieces of 65536, 65536 and 18928.
  const auto bufferSize = std::min(count, CopyBufferSize);
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(bufferSize));
  while (count != 0) {
    const auto piece = std::min(count, bufferSize);
    // The exact-count forms let count drop by the whole piece. If the source ends early,
    // EReadError leaves the pieces copied so far in this stream.
    source.ReadBuffer(buffer.get(), piece);
    WriteBuffer(buffer.get(), piece);
    count -= piece;
  }
  return result;
}

std::optional<TStreamContent> ReadRestOfStream(TStream& stream, std::int64_t limit) {
  if (limit < 0) return std::nullopt;
  std::int64_t claimed = 0;
  try {
    const std::int64_t position = stream.Position();
    const std::int64_t size = stream.Size();
    // A position past the end, or a stream that cannot tell, claims nothing.
    if (position >= 0 && size > position) claimed = size - position;
  } catch (...) {
    return std::nullopt;
  }
  // A claim that is too large is refused before anything is read or allocated.
  if (claimed > limit) return std::nullopt;

  TStreamContent content;
  std::int64_t capacity = 0;
  while (true) {
    if (content.Size == capacity) {
      // One byte beyond the limit tells a stream that holds too much.
      const std::int64_t most = limit + 1;
      // A full block of limit + 1 bytes proves that the stream exceeds the limit. With a limit of
      // 100000 and no claim, the block is 65536 bytes, then 100001, and filling that one ends
      // here.
      if (capacity == most) return std::nullopt;
      // The extra byte leaves room for the read that finds the end. A claim of 200000 gives 200001
      // bytes, so a truthful stream needs no second block.
      const std::int64_t grown = capacity == 0 ? std::clamp(claimed + 1, RestFirstBlock, RestReadPiece)
                                               : std::max(capacity, RestReadPiece) * 2;
      const std::int64_t newCapacity = std::min(grown, most);
      std::unique_ptr<std::byte[]> block;
      try {
        // Where size_t has 32 bits the cast below would cut the number and allocate too little;
        // throwing here shares the handler with a real allocation failure.
        if (static_cast<std::uint64_t>(newCapacity) > SIZE_MAX) throw std::bad_alloc();
        block = std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(newCapacity));
      } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while reading a stream");
      }
      if (content.Size > 0) std::memcpy(block.get(), content.Data.get(), static_cast<size_t>(content.Size));
      content.Data = std::move(block);
      capacity = newCapacity;
    }
    // The block has free room at this point, so piece is at least 1 and a result of 0 can only
    // mean an end or a failure.
    const auto piece = static_cast<std::int32_t>(std::min(RestReadPiece, capacity - content.Size));
    std::int32_t got = 0;
    try {
      got = stream.Read(content.Data.get() + content.Size, piece);
    } catch (...) {
      return std::nullopt;
    }
    if (got <= 0) break;
    // Size stays within the block even if a stream reports more bytes than it was asked for.
    content.Size += std::min(got, piece);
  }
  // A stream that claimed 1000 bytes and stopped after 600 gives nothing; one that delivered more
  // than it claimed is accepted up to the limit.
  if (content.Size < claimed) return std::nullopt;
  return content;
}

// --- TCustomMemoryStream -----------------------------------------------------

std::int32_t TCustomMemoryStream::Read(void* buffer, std::int32_t count) {
  return static_cast<std::int32_t>(Read64(buffer, count));
}

std::int64_t TCustomMemoryStream::Read64(void* buffer, std::int64_t count) {
  // These checks keep the subtraction and the pointer arithmetic below in range, and an empty
  // stream never reaches memcpy with its null block.
  if (position_ < 0 || count <= 0 || position_ >= size_) return 0;
  const std::int64_t n = std::min(size_ - position_, count);
  std::memcpy(buffer, static_cast<const std::byte*>(memory_) + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

// The position is stored unchecked, even when negative or past the end; Read64 and Write64 test it
// when they use it.
std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      position_ = offset;
      break;
    case soCurrent:
      position_ = WrappingAdd(position_, offset);
      break;
    case soEnd:
      position_ = WrappingAdd(size_, offset);
      break;
  }
  return position_;
}

// Neither takes ownership nor moves the position, so a caller that shrinks the block must adjust
// the position itself, as TMemoryStream::SetSize does.
void TCustomMemoryStream::SetPointer(void* memory, std::int64_t size) {
  memory_ = memory;
  size_ = size;
}

// --- TMemoryStream -----------------------------------------------------------

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  return static_cast<std::int32_t>(Write64(buffer, count));
}

std::int64_t TMemoryStream::Write64(const void* buffer, std::int64_t count) {
  const std::int64_t position = CurrentPosition();
  if (position < 0 || count <= 0) return 0;
  // The end position would overflow. Returning 0 makes WriteBuffer raise EWriteError.
  if (count > INT64_MAX - position) return 0;
  const std::int64_t end = position + count;
  const std::int64_t size = Size();
  if (end > size) {
    // Reserve may replace the block, so storage_ is read only after it. With size 4 and position
    // 10, writing 2 bytes zeroes bytes 4 to 9 and makes the size 12.
    Reserve(end);
    // A write past the end leaves a gap; it reads as zeros.
    if (position > size) std::memset(storage_.get() + size, 0, static_cast<size_t>(position - size));
    SetPointer(storage_.get(), end);
  }
  std::memcpy(storage_.get() + position, buffer, static_cast<size_t>(count));
  SetCurrentPosition(end);
  return count;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  newSize = std::max<std::int64_t>(newSize, 0);
  const std::int64_t size = Size();
  if (newSize > size) {
    Reserve(newSize);
    // Shrinking keeps the old bytes in the block, so growing again must clear them or they would
    // reappear.
    std::memset(storage_.get() + size, 0, static_cast<size_t>(newSize - size));
  }
  SetPointer(storage_.get(), newSize);
  if (CurrentPosition() > newSize) SetCurrentPosition(newSize);
}

void TMemoryStream::Reserve(std::int64_t capacity) {
  if (capacity <= capacity_) return;
  // Grow geometrically so that a run of small writes stays linear.
  const std::int64_t grown = capacity_ > INT64_MAX / 2 ? INT64_MAX : capacity_ * 2;
  // With a capacity of 100, a request for 101 gives 200 and a request for 500 gives 500.
  const std::int64_t newCapacity = std::max(capacity, grown);
  std::unique_ptr<std::byte[]> block;
  try {
    if (static_cast<std::uint64_t>(newCapacity) > SIZE_MAX) throw std::bad_alloc();
    block = std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(newCapacity));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory while expanding memory stream");
  }
  if (Size() > 0) std::memcpy(block.get(), storage_.get(), static_cast<size_t>(Size()));
  // The old block goes only after its bytes are copied, so a failed allocation leaves the stream
  // as it was.
  storage_ = std::move(block);
  capacity_ = newCapacity;
  // The base class holds its own pointer to the block and would otherwise go on reading the freed
  // one.
  SetPointer(storage_.get(), Size());
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t count = source.Size();
  // The size is set first because the data are read straight into the block. If the source then
  // falls short, the exception leaves this stream at the new size.
  SetSize(count);
  SetCurrentPosition(0);
  if (count != 0) source.ReadBuffer(storage_.get(), count);
}

void TMemoryStream::LoadFromFile(const UnicodeString& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const UnicodeString& fileName) {
  TFileStream file(fileName, fmCreate);
  // Writes the whole content whatever the current position is, and leaves that position alone.
  file.WriteBuffer(Memory(), Size());
}

// --- TFileStream -------------------------------------------------------------

TFileStream::TFileStream(const UnicodeString& fileName, std::uint16_t mode)
    : name_(UTF8Encode(fileName)) {
  path_ = NativePath(fileName, name_);
  const std::string& name = name_;
  // fmCreate has several bits set, so all of them must match; testing for a nonzero result would
  // accept other modes.
  const bool create = (mode & fmCreate) == fmCreate;
  const char* openMode = "rb";
  if (create)
    openMode = "w+b";
  else if ((mode & 3) != fmOpenRead)
    openMode = "r+b";  // fopen has no write-only mode that keeps the content
  file_.reset(OpenFile(path_, openMode));
  // A folder opens for reading here, but is no file to read.
  std::error_code ignored;
  if (file_ && std::filesystem::is_directory(path_, ignored)) {
    // The file is closed before errno is set, since closing may change errno and the message below
    // is built from it.
    file_.reset();
    errno = EISDIR;
  }
  if (!file_) {
    const std::string reason = std::generic_category().message(errno);
    if (create) throw EFCreateError("Cannot create file \"" + name + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + name + "\". " + reason);
  }
}

// Two reads and then a write cause one repositioning, before the write.
void TFileStream::SwitchTo(LastAccess access) {
  // The C library needs a positioning call between a read and a write on the
  // same file.
  if (last_ != access && last_ != LastAccess::None) SeekFile(file_.get(), 0, SEEK_CUR);
  last_ = access;
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
  // A negative count would turn into a huge size_t below.
  if (count <= 0) return 0;
  SwitchTo(LastAccess::Read);
  return static_cast<std::int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_.get()));
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  SwitchTo(LastAccess::Write);
  return static_cast<std::int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_.get()));
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  // Asking for the position must not disturb a pending write.
  if (!(offset == 0 && origin == soCurrent)) {
    if (SeekFile(file_.get(), offset, whence) != 0) return -1;
    // The seek was itself the positioning call, so the next read or write needs none.
    last_ = LastAccess::None;
  }
  return TellFile(file_.get());
}

void TFileStream::SetSize(std::int64_t newSize) {
  const std::int64_t position = Position();
  // Buffered writes must reach the file before it is resized by its path, or a later flush could
  // write them past the new end.
  std::fflush(file_.get());
  std::error_code error;
  std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(std::max<std::int64_t>(newSize, 0)), error);
  if (error) throw EStreamError("Cannot resize file \"" + name_ + "\". " + error.message());
  // Shrinking to 50 bytes from position 80 leaves the position at 50; growing leaves it where it
  // was.
  Seek(std::min(position, newSize), soBeginning);
}

void THandleCloser::operator()(HANDLE handle) const noexcept {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

TFileHandle OpenFileToRead(std::u16string_view fileName, bool* noRegularFile) {
  if (noRegularFile != nullptr) *noRegularFile = false;
  const UnicodeString name(fileName);
  TFileHandle file(CreateFileW(PWideChar(name), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    // INVALID_HANDLE_VALUE is not null, so the owner would hold it as a real handle; release drops
    // it.
    file.release();
    // A folder does not open as a file.
    const DWORD attributes = GetFileAttributesW(PWideChar(name));
    if (noRegularFile != nullptr)
      *noRegularFile = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return nullptr;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    if (noRegularFile != nullptr) *noRegularFile = true;
    return nullptr;
  }
  return file;
}

std::int32_t THandleStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  DWORD got = 0;
  // A failed read gives 0, just like the end of the file.
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return static_cast<std::int32_t>(got);
}

// Returning 0 makes WriteBuffer raise EWriteError for a nonzero count.
std::int32_t THandleStream::Write(const void*, std::int32_t) { return 0; }

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER move{};
  move.QuadPart = offset;
  LARGE_INTEGER position{};
  const DWORD method = origin == soBeginning ? FILE_BEGIN : origin == soCurrent ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(handle_, move, &position, method)) return -1;
  return position.QuadPart;
}

// Asks the handle directly, so the file position does not move as it would in TStream::Size.
// ReadRestOfStream takes the -1 of a failure as no claim.
std::int64_t THandleStream::Size() {
  LARGE_INTEGER size{};
  return GetFileSizeEx(handle_, &size) ? size.QuadPart : -1;
}

}  // namespace vcl
