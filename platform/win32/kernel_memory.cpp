// Page memory straight from the kernel, as VirtualAlloc gives it on Windows:
// zeroed, page-aligned, and touched by nobody until the caller writes.
#include "win32/kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Blocks from this size up ask for huge pages: the first write into fresh
// small pages costs a fault every 4 KiB, which shows in the time of every
// large load.
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;
constexpr std::size_t HugePageThreshold = 2 * HugePageBytes;

std::size_t PageBytes() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// One page in front of each block keeps the length of its mapping, so that
// VirtualFree (which gets no size) can unmap it.
struct BlockHeader {
  std::size_t mappedBytes;
};

}  // namespace

extern "C" {

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  if (lpAddress != nullptr || dwSize == 0 || flAllocationType != (MEM_COMMIT | MEM_RESERVE) ||
      flProtect != PAGE_READWRITE)
    return nullptr;
  const std::size_t page = PageBytes();
  if (dwSize > SIZE_MAX - 2 * page) return nullptr;
  const std::size_t mapped = (dwSize + 2 * page - 1) / page * page;
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const BlockHeader header{mapped};
  std::memcpy(base, &header, sizeof header);
  auto* block = static_cast<std::byte*>(base) + page;
  if (dwSize >= HugePageThreshold) {
    // Only the whole huge pages inside the block; the advice is a hint, and
    // its failure changes nothing.
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + HugePageBytes - 1) & ~(HugePageBytes - 1);
    const std::uintptr_t last = (start + dwSize) & ~(HugePageBytes - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  return block;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  if (lpAddress == nullptr || dwSize != 0 || dwFreeType != MEM_RELEASE) return FALSE;
  auto* base = static_cast<std::byte*>(lpAddress) - PageBytes();
  BlockHeader header{};
  std::memcpy(&header, base, sizeof header);
  return ::munmap(base, header.mappedBytes) == 0 ? TRUE : FALSE;
}

}  // extern "C"
