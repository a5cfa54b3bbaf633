#include "isolation/SharedRegion.h"

#include <cstdint>

namespace isolation {

void TUniqueFd::Reset() {
  if (fd_ >= 0) CloseHandle(LongToHandle(std::exchange(fd_, -1)));
}

// No mapping yet: the first Reserve makes one of the size it needs.
TSharedRegion TSharedRegion::Create() { return TSharedRegion(); }

TSharedRegion TSharedRegion::Adopt(TUniqueFd fd) {
  TSharedRegion region;
  region.fd_ = std::move(fd);
  if (!region.Map(0)) region.Close();
  return region;
}

// Maps the whole mapping; its size is what the view spans (our mappings are
// made in whole 64 KiB units, so nothing is rounded).
bool TSharedRegion::Map(std::uint64_t) {
  Unmap();
  if (fd_.Get() < 0) return false;
  void* data = MapViewOfFile(LongToHandle(fd_.Get()), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (data == nullptr) return false;
  MEMORY_BASIC_INFORMATION view{};
  if (VirtualQuery(data, &view, sizeof view) == 0) {
    UnmapViewOfFile(data);
    return false;
  }
  data_ = static_cast<std::byte*>(data);
  size_ = view.RegionSize;
  return true;
}

void TSharedRegion::Unmap() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

bool TSharedRegion::Reserve(std::uint64_t size) {
  if (size <= size_ && data_ != nullptr) return true;
  if (size == 0) return true;
  // A mapping on the paging file cannot grow: a larger one takes this one's
  // place (nothing of the old content is kept: callers fill it afresh), with
  // room to grow without a new mapping for every picture.
  constexpr std::uint64_t Unit = 1ull << 16;
  const std::uint64_t grown = (size + size / 4 + Unit - 1) / Unit * Unit;
  if (grown > static_cast<std::uint64_t>(INT64_MAX) || grown > SIZE_MAX) return false;
  const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(grown >> 32), static_cast<DWORD>(grown), nullptr);
  if (mapping == nullptr) return false;
  Close();
  fd_ = TUniqueFd(static_cast<int>(HandleToLong(mapping)));
  if (Map(grown)) return true;
  Close();
  return false;
}

// The other side hands a larger mapping over with the message that needs it:
// by now it is mapped here.
bool TSharedRegion::Follow(std::uint64_t size) { return size <= size_; }

void TSharedRegion::Close() {
  Unmap();
  fd_.Reset();
}

HBITMAP SectionOver(HDC dc, const BITMAPINFO* info, TSharedRegion& region, std::uint64_t bytes) {
  if (region.Fd() < 0 || bytes > region.Size()) return nullptr;
  void* bits = nullptr;
  const HBITMAP made = CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, LongToHandle(region.Fd()), 0);
  if (made == nullptr) return nullptr;
  if (!SectionSpans(made, bytes)) {
    DeleteObject(made);
    return nullptr;
  }
  // The bitmap maps the pages itself and keeps them as long as it lives; the
  // mapping's handle is not needed for that, and the worker writes its next
  // picture into a new mapping.
  region.Close();
  return made;
}

}  // namespace isolation
