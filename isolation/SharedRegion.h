// A block of shared memory (a memfd) mapped into this process, kept warm
// between pictures and grown when one needs more. Both sides of a worker
// map the same object; either may grow it, the other maps the new size when
// a message says so. On Windows the block is a file mapping on the paging
// file, which cannot grow: a larger one takes its place, and the other side
// is handed the new one (SharedRegionWin32.cpp).
#pragma once

#include "win32/gdi.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace isolation {

// A descriptor closed on every way out (on Windows a kernel handle's value).
class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset();

 private:
  int fd_ = -1;
};

class TSharedRegion {
 public:
  // A new, empty region; an invalid one (Valid() false) when the system
  // gives none.
  static TSharedRegion Create();
  // Adopts the descriptor of a region another process made.
  static TSharedRegion Adopt(TUniqueFd fd);

  TSharedRegion() = default;
  ~TSharedRegion() { Unmap(); }
  TSharedRegion(TSharedRegion&& other) noexcept
      : fd_(std::move(other.fd_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TSharedRegion& operator=(TSharedRegion&& other) noexcept {
    if (this != &other) {
      Unmap();
      fd_ = std::move(other.fd_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  bool Valid() const { return fd_.Get() >= 0; }
  int Fd() const { return fd_.Get(); }
  std::span<std::byte> Bytes() const { return {data_, size_}; }
  std::uint64_t Size() const { return size_; }
  // At least `size` bytes mapped: grows the object when it is smaller. False
  // when the system refuses.
  bool Reserve(std::uint64_t size);
  // Maps the object's current size when another process grew it to `size`.
  bool Follow(std::uint64_t size);
  // Forgets the object and its mapping in this process only.
  void Close();
  // Closes the descriptor alone, leaving the mapping as it is: a forked
  // child's copy of a region another thread of the parent was using.
  void DropDescriptor() { fd_.Reset(); }

 private:
  bool Map(std::uint64_t size);
  void Unmap();
  TUniqueFd fd_;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// A DIB section holding the region's first `bytes` bytes as the pixels that
// `info` describes; null when GDI refuses or the sizes differ. On Windows the
// bitmap is made over the region's own file mapping (no copy) and the region
// is empty afterwards: its pages belong to the bitmap. Elsewhere the pixels
// are copied into a new section and the region stays warm.
HBITMAP SectionOver(HDC dc, const BITMAPINFO* info, TSharedRegion& region, std::uint64_t bytes);
// Whether a DIB section GDI made holds exactly `bytes` bytes of pixels.
bool SectionSpans(HBITMAP section, std::uint64_t bytes);

}  // namespace isolation
