/*
 * Holds a memfd together with its mapping, so that two processes can work on the same bytes.
 * Reserve enlarges the object and maps it again, Follow maps it again after the other side
 * enlarged it, and SectionOver copies pixels out into a bitmap. A new mapping replaces the old
 * one, so spans taken from Bytes() before it must not be used afterwards.
 */
#include "isolation/SharedRegion.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace isolation {

void TUniqueFd::Reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

TSharedRegion TSharedRegion::Create() {
  TSharedRegion region;
  region.fd_ = TUniqueFd(::memfd_create("korvane-region", MFD_CLOEXEC));
  return region;
}

TSharedRegion TSharedRegion::Adopt(TUniqueFd fd) {
  TSharedRegion region;
  region.fd_ = std::move(fd);
  struct stat status {};
  if (::fstat(region.Fd(), &status) != 0 || !region.Map(static_cast<std::uint64_t>(status.st_size))) region.Close();
  return region;
}

bool TSharedRegion::Map(std::uint64_t size) {
  // The old mapping goes first, so a failure below leaves the region with size 0 but its
  // descriptor still open.
  Unmap();
  if (size == 0) return true;
  if (size > SIZE_MAX) return false;
  void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, Fd(), 0);
  if (data == MAP_FAILED) return false;
  data_ = static_cast<std::byte*>(data);
  size_ = static_cast<std::size_t>(size);
  return true;
}

void TSharedRegion::Unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool TSharedRegion::Reserve(std::uint64_t size) {
  if (!Valid()) return false;
  if (size <= size_) return true;
  // Whole pages, and room to grow without a new mapping for every picture.
  constexpr std::uint64_t Page = 1ull << 16;
  // A quarter extra, rounded up to whole units: 100000 bytes become 125000, then 131072.
  std::uint64_t grown = (size + size / 4 + Page - 1) / Page * Page;
  if (grown > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (::ftruncate(Fd(), static_cast<off_t>(grown)) != 0) return false;
  return Map(grown);
}

bool TSharedRegion::Follow(std::uint64_t size) {
  if (!Valid()) return false;
  if (size <= size_) return true;
  struct stat status {};
  // The announced size is checked against the object itself, since touching mapped pages beyond
  // its end raises SIGBUS.
  if (::fstat(Fd(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) < size) return false;
  return Map(static_cast<std::uint64_t>(status.st_size));
}

void TSharedRegion::Close() {
  Unmap();
  fd_.Reset();
}

HBITMAP SectionOver(HDC dc, const BITMAPINFO* info, TSharedRegion& region, std::uint64_t bytes) {
  if (bytes > region.Size()) return nullptr;
  void* bits = nullptr;
  HBITMAP made = CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (made == nullptr) return nullptr;
  // The copy below writes `bytes` bytes into the section, so its size has to match first.
  if (!SectionSpans(made, bytes)) {
    DeleteObject(made);
    return nullptr;
  }
  std::memcpy(bits, region.Bytes().data(), static_cast<std::size_t>(bytes));
  return made;
}

}  // namespace isolation
