// The read-only stream over a borrowed memory block.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "streams/ReadMemoryStream.h"

using ReadMemoryStream::TReadMemoryStream;
using namespace vcl;

namespace {

const std::string NoWrite = "TReadMemoryStream does not support Write().";

template <class F>
void ExpectNoWrite(F&& write, const char* what) {
  try {
    write();
    ADD_FAILURE() << what << ": no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), NoWrite) << what;
  }
}

}  // namespace

TEST(ReadMemoryStream, EmptyBlock) {
  TReadMemoryStream stream(nullptr, 0);
  std::array<unsigned char, 4> buffer{};
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Read(buffer.data(), 4), 0);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_THROW(stream.ReadBuffer(buffer.data(), 1), EReadError);
}

TEST(ReadMemoryStream, ReadsAndSeeksWithinTheBlockOnly) {
  std::vector<unsigned char> block(100);
  std::iota(block.begin(), block.end(), 0);
  TReadMemoryStream stream(block.data(), 100);
  EXPECT_EQ(stream.Memory(), block.data());  // the block itself, not a copy

  std::array<unsigned char, 16> buffer{};
  EXPECT_EQ(stream.Seek(-6, soEnd), 94);
  EXPECT_EQ(stream.Read(buffer.data(), 16), 6);  // never past the end
  EXPECT_EQ(buffer[0], 94);
  EXPECT_EQ(stream.Position(), 100);

  // Past the end: the position is not clamped, and reads find nothing.
  EXPECT_EQ(stream.Seek(50, soCurrent), 150);
  EXPECT_EQ(stream.Read(buffer.data(), 16), 0);
  EXPECT_EQ(stream.Read64(buffer.data(), 16), 0);
  EXPECT_EQ(stream.Position(), 150);
  // Before the beginning, likewise.
  EXPECT_EQ(stream.Seek(-1, soBeginning), -1);
  EXPECT_EQ(stream.Read(buffer.data(), 16), 0);
  // A negative count copies nothing.
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(buffer.data(), -1), 0);

  // Resizing has no effect.
  stream.SetSize(10);
  EXPECT_EQ(stream.Size(), 100);
}

TEST(ReadMemoryStream, EveryWriteRaisesAndChangesNothing) {
  std::vector<unsigned char> block(64, 0x5A);
  const auto original = block;
  TReadMemoryStream stream(block.data(), static_cast<std::int64_t>(block.size()));
  stream.SetPosition(8);
  const std::array<unsigned char, 4> data{1, 2, 3, 4};

  ExpectNoWrite([&] { stream.Write(data.data(), 4); }, "Write");
  ExpectNoWrite([&] { stream.Write(data.data(), 0); }, "Write of nothing");
  ExpectNoWrite([&] { stream.Write64(data.data(), 4); }, "Write64");
  ExpectNoWrite([&] { stream.WriteBuffer(data.data(), 4); }, "WriteBuffer");
  TReadMemoryStream source(data.data(), 4);
  ExpectNoWrite([&] { stream.CopyFrom(source, 0); }, "CopyFrom");

  EXPECT_EQ(block, original);
  EXPECT_EQ(stream.Position(), 8);
  EXPECT_EQ(stream.Size(), 64);

  // Copying an empty stream has nothing to write, so nothing fails.
  TReadMemoryStream empty(nullptr, 0);
  EXPECT_EQ(stream.CopyFrom(empty, 0), 0);
}

TEST(ReadMemoryStream, FreeingLeavesTheBlockToItsOwner) {
  auto block = std::make_unique<unsigned char[]>(32);
  std::iota(block.get(), block.get() + 32, 1);
  {
    auto stream = std::make_unique<TReadMemoryStream>(block.get(), 32);
    std::array<unsigned char, 32> buffer{};
    stream->ReadBuffer(buffer.data(), 32);
  }
  // Still ours, unchanged, and freed exactly once (by us).
  for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], i + 1);
  block[0] = 99;
  EXPECT_EQ(block[0], 99);
}
