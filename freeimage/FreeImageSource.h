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
  // A file, opened for reading; Opened() is false when it cannot be.
  explicit TFISource(std::u16string_view fileName);
  TFISource(const TFISource&) = delete;
  TFISource& operator=(const TFISource&) = delete;
  ~TFISource();

  bool Opened() const { return block_ != nullptr || file_ != nullptr; }
  std::uint64_t Size() const { return size_; }
  // Up to into.size() bytes from `offset`; how many there were: fewer at
  // the end, none past it or when the file fails.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into);
  // Whether a read of the file brought less than the file held when it was
  // opened (a read error, or a file cut meanwhile).
  bool Failed() const { return failed_; }

  // FreeImage's own reading, where it offers no other: a null block or name
  // for the kind the source is not.
  const void* Block() const { return block_; }
  const std::u16string& FileName() const { return fileName_; }

 private:
  const std::byte* block_ = nullptr;
  std::unique_ptr<vcl::TFileStream> file_;
  std::u16string fileName_;
  std::uint64_t size_ = 0;
  std::uint64_t filePosition_ = 0;
  bool failed_ = false;
};

// Whether the data, read as `format`, promise pixels beyond their end or a
// size no picture can have. Known for the formats whose FreeImage readers
// neither check nor stay within what they read: DDS, Targa and icons (the
// readers fill pictures from stale memory, read past their own buffers or
// ask for gigabytes). False for every other format.
bool FIPromisesMoreThanItHolds(int format, TFISource& source);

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
