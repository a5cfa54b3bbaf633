// Page memory: zeroed, page-aligned blocks that go back to the system whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "win32/kernel.h"

namespace {

constexpr DWORD NewBlock = MEM_COMMIT | MEM_RESERVE;

std::size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

}  // namespace

TEST(KernelMemory, BlocksAreZeroedAlignedAndWritableToTheEnd) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Below, at and above a page; the last one takes the huge-page path.
  for (const SIZE_T size : {SIZE_T{1}, SIZE_T{4095}, SIZE_T{4096}, SIZE_T{4097}, SIZE_T{9} << 20}) {
    SCOPED_TRACE(size);
    const PagePtr<BYTE> block(static_cast<BYTE*>(VirtualAlloc(nullptr, size, NewBlock, PAGE_READWRITE)));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % page, 0u);
    EXPECT_EQ(block.get()[0], 0);
    EXPECT_EQ(block.get()[size - 1], 0);
    block.get()[0] = 1;
    block.get()[size - 1] = 2;
    EXPECT_EQ(block.get()[size - 1], 2);
  }
}

TEST(KernelMemory, ReleasedBlocksLeaveNoMappingBehind) {
  // Warm up whatever the first calls set up.
  VirtualFree(VirtualAlloc(nullptr, 1 << 20, NewBlock, PAGE_READWRITE), 0, MEM_RELEASE);
  const std::size_t before = MappingCount();
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) {
    // Sizes that are not whole pages, so that a wrong length in the release
    // would leave a piece mapped.
    blocks.push_back(VirtualAlloc(nullptr, SIZE_T{1} << 20 | static_cast<SIZE_T>(i * 97 + 1), NewBlock,
                                  PAGE_READWRITE));
    ASSERT_NE(blocks.back(), nullptr);
    static_cast<BYTE*>(blocks.back())[0] = 1;
  }
  for (void* block : blocks) EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
  EXPECT_EQ(MappingCount(), before);
}

TEST(KernelMemory, RequestsOutsideNewReadWriteBlocksFail) {
  int local = 0;
  EXPECT_EQ(VirtualAlloc(nullptr, 0, NewBlock, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(&local, 4096, NewBlock, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, NewBlock, 0x02 /* read-only */), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, SIZE_MAX, NewBlock, PAGE_READWRITE), nullptr);

  void* block = VirtualAlloc(nullptr, 4096, NewBlock, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(VirtualFree(nullptr, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(block, 4096, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(block, 0, 0x4000 /* decommit */));
  EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}
