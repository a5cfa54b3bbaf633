// The stream classes: the abstract stream, streams over memory (borrowed and
// owned), over a file and over an open file's handle; files opened for
// reading by handle.
#pragma once

#include "vcl/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vcl {

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

enum TSeekOrigin : std::uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A stream of bytes. A descendant overrides Read and Write, and one of the
// two Seek forms (each defaults to the other). Position and size derive from
// Seek; the 64-bit forms and the exact-count forms derive from Read and
// Write.
class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to count bytes; returns how many were transferred.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // 64-bit counts, by default in pieces of at most 2^31 - 1 bytes through the
  // 32-bit forms; stops at the first short piece.
  virtual std::int64_t Read64(void* buffer, std::int64_t count);
  virtual std::int64_t Write64(const void* buffer, std::int64_t count);

  // 32-bit seek (origin 0, 1, 2); by default the 64-bit form.
  virtual std::int32_t Seek32(std::int32_t offset, std::uint16_t origin);
  // 64-bit seek; by default the 32-bit form, raising ERangeError for an
  // offset outside the 32-bit signed range.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
  // By default: seek to the end and back to where the stream was.
  virtual std::int64_t Size();
  // By default nothing can be resized.
  virtual void SetSize(std::int64_t newSize);

  // Exactly count bytes, or EReadError / EWriteError with a message.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position; count 0 copies the whole
  // source from its beginning. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// What a stream held from its position to its end.
struct TStreamContent {
  std::unique_ptr<std::byte[]> Data;
  std::int64_t Size = 0;
};

// Reads a stream from its position to its real end, in pieces of at most
// 1 MiB, into a block that grows with what arrives: the size the stream
// claims is checked, never allocated. Nothing when a read raises, when the
// stream ends before the size it claims (the one way a stream without errors
// of its own shows a failed read), or when it claims or holds more than
// `limit` bytes. Running out of memory raises EOutOfMemory.
std::optional<TStreamContent> ReadRestOfStream(TStream& stream, std::int64_t limit);

// A stream over a block of memory given by pointer and size. Reading copies
// from the block; the position may go past the end, where reads give 0.
class TCustomMemoryStream : public TStream {
 public:
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int64_t Read64(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return size_; }
  void* Memory() const { return memory_; }

 protected:
  void SetPointer(void* memory, std::int64_t size);
  std::int64_t CurrentPosition() const { return position_; }
  void SetCurrentPosition(std::int64_t position) { position_ = position; }

 private:
  void* memory_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

// A growable memory stream that owns its block.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Write64(const void* buffer, std::int64_t count) override;
  void SetSize(std::int64_t newSize) override;
  void Clear() { SetSize(0); }
  void LoadFromStream(TStream& source);
  void LoadFromFile(const UnicodeString& fileName);
  void SaveToFile(const UnicodeString& fileName);

 private:
  void Reserve(std::int64_t capacity);
  std::unique_ptr<std::byte[]> storage_;
  std::int64_t capacity_ = 0;
};

// File open modes.
constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;

// A stream over a file; raises EFOpenError / EFCreateError with a message
// when the file cannot be opened or created.
class TFileStream : public TStream {
 public:
  TFileStream(const UnicodeString& fileName, std::uint16_t mode);
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;

 private:
  enum class LastAccess { None, Read, Write };
  void SwitchTo(LastAccess access);
  struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::filesystem::path path_;
  std::string name_;  // UTF-8, for messages
  LastAccess last_ = LastAccess::None;
};

// Closes a file handle once, when its owner goes.
struct THandleCloser {
  void operator()(HANDLE handle) const noexcept;
};
using TFileHandle = std::unique_ptr<void, THandleCloser>;

// Opens an existing file for reading, others reading it too; null when it
// cannot be opened or is no regular file (a folder, FIFO, device or socket:
// no image, and a FIFO would hold its reader until a writer came), which
// `noRegularFile` then tells. It is opened without waiting and told apart
// by the open handle, so that nothing put in its place meanwhile is read
// instead.
TFileHandle OpenFileToRead(std::u16string_view fileName, bool* noRegularFile = nullptr);

// A stream over an open file's handle, which it reads without owning; the
// file's own position is the stream's. Writing fails.
class THandleStream : public TStream {
 public:
  explicit THandleStream(HANDLE handle) : handle_(handle) {}
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;

 private:
  HANDLE handle_;
};

}  // namespace vcl
