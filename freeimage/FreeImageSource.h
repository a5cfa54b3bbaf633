// The bytes FreeImage decodes, a caller's block or a file, handed to it
// through reading procedures of our own, and the checks of headers that
// promise more than their data hold.
#pragma once

#include "freeimage/FreeImage.h"
#include "vcl/Classes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace FreeImageLoader {

// One image's bytes, read at any offset.
class TFISource {
 public:
  // A caller's block, read in place; it stays valid while the source lives.
  TFISource(const void* data, std::uint64_t size);
  // A file, opened for reading by name; Opened() is false when it cannot be
  // or is no regular file.
  explicit TFISource(std::u16string_view fileName);
  // A file the caller opened for reading (vcl::OpenFileToRead), read through
  // its handle alone, which must stay open while the source lives; the name
  // serves FreeImage's name rules. Opened() is false for a null handle.
  TFISource(HANDLE file, std::u16string_view fileName);
  TFISource(const TFISource&) = delete;
  TFISource& operator=(const TFISource&) = delete;
  ~TFISource();

  bool Opened() const { return block_ != nullptr || file_ != nullptr; }
  bool IsFile() const { return block_ == nullptr; }
  std::uint64_t Size() const { return size_; }
  // Up to into.size() bytes from `offset`; how many there were: fewer at
  // the end, none past it or when the file fails.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into);
  // Whether a read of the file brought less than the file held when it was
  // opened (a read error, or a file cut meanwhile).
  bool Failed() const { return failed_; }

  // FreeImage's own reading, where it offers no other: a null block or an
  // empty name for the kind the source is not. The name is the file's also
  // for the name rules.
  const void* Block() const { return block_; }
  const std::u16string& FileName() const { return fileName_; }

 private:
  void Open(HANDLE file);

  const std::byte* block_ = nullptr;
  vcl::TFileHandle ownedFile_;
  std::unique_ptr<vcl::THandleStream> file_;
  std::u16string fileName_;
  std::uint64_t size_ = 0;
  // Where the file stands; unknown at first, since others may have read
  // the handle.
  std::uint64_t filePosition_ = UINT64_MAX;
  bool failed_ = false;
};

// Whether the data, read as `format`, promise pixels beyond their end or a
// size no picture can have. Known for the formats whose FreeImage readers
// neither check nor stay within what they read: DDS, Targa, icons and XBM
// (the readers fill pictures from stale memory, read past their own
// buffers, ask for gigabytes or read on forever). False for every other
// format.
bool FIPromisesMoreThanItHolds(int format, TFISource& source);

// The format FreeImage's plug-ins find in the source's content; FIF_UNKNOWN
// when none does or the source is not open. Without FreeImage's entry point
// for our reading procedures it opens a file by name.
int FIContentTypeOfSource(TFISource& source);
// FIGetFileType for a source: its content, then the rules for its file's
// name.
int FIGetFileType(TFISource& source);

// Decodes the source as `format` with `flags`; null when FreeImage decodes
// nothing, when a read of the file failed meanwhile, and before FreeImage
// sees the data when they promise more than they hold (above). FreeImage reads through procedures that hand it zeros
// for whatever a read finds missing, never the stale contents of its
// buffers; without FreeImage's entry point for such procedures it reads the
// file or block itself.
FreeImage::FIBITMAP* FILoadFromSource(int format, TFISource& source, int flags);

// The number of pages or frames FreeImage finds in the source (multi-page
// TIFF, animated GIF...), through the same reading procedures; 1 when the
// format has no pages or FreeImage cannot tell.
int FIPageCountOfSource(int format, TFISource& source);

}  // namespace FreeImageLoader
