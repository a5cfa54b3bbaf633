// Page memory: zeroed, page-aligned blocks that go back to the system whole.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "win32/kernel.h"

namespace {

constexpr DWORD NewBlock = MEM_COMMIT | MEM_RESERVE;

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

TEST(KernelMemory, ReleasedBlocksLeaveNoPageMapped) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Sizes that are not whole pages, so that a wrong length in the release
  // would leave a piece mapped.
  for (const SIZE_T size : {SIZE_T{1}, SIZE_T{3} * 4096 + 5, (SIZE_T{5} << 20) + 97}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<BYTE*>(VirtualAlloc(nullptr, size, NewBlock, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    block[size - 1] = 1;
    // The page in front of the block and the block's last page.
    BYTE* const first = block - page;
    BYTE* const last = block + (size - 1) / page * page;
    unsigned char resident = 0;
    ASSERT_EQ(::mincore(first, page, &resident), 0);
    ASSERT_EQ(::mincore(last, page, &resident), 0);
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_EQ(::mincore(first, page, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(::mincore(last, page, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
  }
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
