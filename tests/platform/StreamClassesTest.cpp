// The stream classes: the derived operations of the abstract stream, the
// owning memory stream, the file stream, and files opened for reading by
// handle with the stream over such a handle.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <vector>

#include "TestSupport.h"
#include "vcl/Classes.h"
#include "win32/kernel.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vcl;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

// A stream that implements only the 32-bit operations, as a stream over a
// foreign object does; everything else comes from the base class. Reads may
// be capped to show short reads.
class ThirtyTwoBitStream : public TStream {
 public:
  explicit ThirtyTwoBitStream(std::vector<unsigned char> data) : data_(std::move(data)) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    ++reads;
    if (raising) throw EReadError("Stream read error");
    const auto available = static_cast<std::int32_t>(data_.size()) - position_;
    const auto n = std::max(0, std::min({count, available, readCap}));
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int32_t Seek32(std::int32_t offset, std::uint16_t origin) override {
    const std::int32_t end = claimedSize >= 0 ? claimedSize : static_cast<std::int32_t>(data_.size());
    const std::int32_t base = origin == 0 ? 0 : origin == 1 ? position_ : end;
    position_ = base + offset;
    return position_;
  }
  int reads = 0;
  std::int32_t readCap = INT32_MAX;
  // The end seeks report, when not the real one; reads that raise.
  std::int32_t claimedSize = -1;
  bool raising = false;

 private:
  std::vector<unsigned char> data_;
  std::int32_t position_ = 0;
};

std::vector<unsigned char> Bytes(size_t n, unsigned char first = 0) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

}  // namespace

TEST(StreamBase, PositionAndSizeComeFromSeek) {
  ThirtyTwoBitStream stream(Bytes(100));
  stream.SetPosition(40);
  EXPECT_EQ(stream.Size(), 100);
  EXPECT_EQ(stream.Position(), 40);  // the size query went back
  // The 64-bit seek goes through the 32-bit one, and cannot reach further.
  EXPECT_THROW(stream.Seek(std::int64_t{1} << 31, soBeginning), ERangeError);
  EXPECT_THROW(stream.Seek(-(std::int64_t{1} << 31) - 1, soCurrent), ERangeError);
  EXPECT_EQ(stream.Seek(-(std::int64_t{1} << 31), soCurrent), 40 - (std::int64_t{1} << 31));
}

TEST(StreamBase, ExactCountReadsAndWritesRaiseWithAMessage) {
  ThirtyTwoBitStream stream(Bytes(10));
  std::array<unsigned char, 16> buffer{};
  stream.ReadBuffer(buffer.data(), 4);
  EXPECT_EQ(buffer[3], 3);
  try {
    stream.ReadBuffer(buffer.data(), 7);  // only 6 left
    FAIL() << "no read error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  try {
    stream.WriteBuffer(buffer.data(), 1);
    FAIL() << "no write error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  // Nothing to transfer is never an error.
  stream.ReadBuffer(buffer.data(), 0);
  stream.WriteBuffer(buffer.data(), 0);

  // The 64-bit read stops at the first short piece.
  ThirtyTwoBitStream capped(Bytes(10));
  capped.readCap = 3;
  EXPECT_EQ(capped.Read64(buffer.data(), 10), 3);
  EXPECT_EQ(capped.reads, 1);
}

TEST(StreamBase, CopyFrom) {
  ThirtyTwoBitStream source(Bytes(200'000, 7));
  source.SetPosition(150'000);
  TMemoryStream whole;
  // Count 0: the whole source from its beginning, across several buffers.
  EXPECT_EQ(whole.CopyFrom(source, 0), 200'000);
  ASSERT_EQ(whole.Size(), 200'000);
  EXPECT_EQ(std::memcmp(whole.Memory(), Bytes(200'000, 7).data(), 200'000), 0);

  // A count: from where the source is.
  source.SetPosition(10);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(source, 5), 5);
  EXPECT_EQ(static_cast<const unsigned char*>(part.Memory())[0], 17);
  EXPECT_EQ(source.Position(), 15);
  // More than the source holds: a read error.
  source.SetPosition(199'990);
  EXPECT_THROW(part.CopyFrom(source, 11), EReadError);
}

// The rest of a stream, read to its real end: the claimed size is checked,
// not trusted, and what is read is never more than the limit.
TEST(StreamBase, ReadRestOfStream) {
  struct Case {
    const char* what;
    std::int32_t position, claimed, readCap;
    std::int64_t limit;
    bool raising;
    std::int64_t expected;  // -1: nothing
  };
  const Case cases[] = {
      {"all of it, in short pieces", 0, -1, 7, 1000, false, 300},
      {"from the position on", 40, -1, INT32_MAX, 1000, false, 260},
      {"more than claimed", 0, 10, INT32_MAX, 1000, false, 300},
      {"less than claimed: a failed read", 0, 301, INT32_MAX, 1000, false, -1},
      {"claims more than the limit", 0, 2000, INT32_MAX, 1000, false, -1},
      {"holds more than the limit", 0, 10, INT32_MAX, 299, false, -1},
      {"holds exactly the limit", 0, -1, INT32_MAX, 300, false, 300},
      {"a read raises", 0, -1, INT32_MAX, 1000, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ThirtyTwoBitStream stream(Bytes(300));
    stream.readCap = c.readCap;
    stream.claimedSize = c.claimed;
    stream.raising = c.raising;
    stream.SetPosition(c.position);
    const auto content = ReadRestOfStream(stream, c.limit);
    ASSERT_EQ(content.has_value(), c.expected >= 0);
    if (!content) continue;
    ASSERT_EQ(content->Size, c.expected);
    EXPECT_EQ(std::memcmp(content->Data.get(), Bytes(300).data() + c.position, static_cast<size_t>(c.expected)), 0);
  }
}

TEST(MemoryStream, GrowsOnWriteAndZeroesGaps) {
  TMemoryStream stream;
  const auto data = Bytes(1000);
  for (int i = 0; i < 100; ++i) stream.WriteBuffer(data.data(), 1000);
  EXPECT_EQ(stream.Size(), 100'000);
  EXPECT_EQ(stream.Position(), 100'000);
  EXPECT_EQ(static_cast<const unsigned char*>(stream.Memory())[99'999], data[999]);

  // Writing beyond the end leaves a gap of zeros.
  stream.Seek(10, soEnd);
  const unsigned char one = 0xAB;
  stream.WriteBuffer(&one, 1);
  ASSERT_EQ(stream.Size(), 100'011);
  const auto* block = static_cast<const unsigned char*>(stream.Memory());
  for (int i = 100'000; i < 100'010; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[100'010], 0xAB);

  // Shrinking pulls the position back; growing adds zeros.
  stream.SetSize(50);
  EXPECT_EQ(stream.Size(), 50);
  EXPECT_EQ(stream.Position(), 50);
  stream.SetSize(60);
  std::array<unsigned char, 20> tail{};
  EXPECT_EQ(stream.Read(tail.data(), 20), 10);
  EXPECT_EQ(tail[0], 0);
  stream.SetPosition(45);
  EXPECT_EQ(stream.Read(tail.data(), 20), 15);
  EXPECT_EQ(tail[4], data[49]);
  // Reads at, past and before the block copy nothing.
  stream.Seek(100, soCurrent);
  EXPECT_EQ(stream.Read(tail.data(), 20), 0);
  stream.SetPosition(-1);
  EXPECT_EQ(stream.Read(tail.data(), 20), 0);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
}

TEST(FileStream, WritesReadsAndResizes) {
  ScratchDir dir;
  const auto name = U16(dir / "data.bin");
  const auto data = Bytes(5000);
  {
    TFileStream file(name, fmCreate);
    file.WriteBuffer(data.data(), 5000);
    EXPECT_EQ(file.Size(), 5000);
    EXPECT_EQ(file.Position(), 5000);
    // Reading right after writing, and writing right after reading.
    file.SetPosition(10);
    unsigned char byte = 0;
    file.ReadBuffer(&byte, 1);
    EXPECT_EQ(byte, 10);
    const unsigned char mark = 0xEE;
    file.WriteBuffer(&mark, 1);
    file.ReadBuffer(&byte, 1);
    EXPECT_EQ(byte, 12);
    file.SetSize(100);
    EXPECT_EQ(file.Size(), 100);
    EXPECT_EQ(file.Position(), 13);
  }
  TMemoryStream copy;
  copy.LoadFromFile(name);
  ASSERT_EQ(copy.Size(), 100);
  EXPECT_EQ(copy.Position(), 0);
  const auto* block = static_cast<const unsigned char*>(copy.Memory());
  EXPECT_EQ(block[11], 0xEE);
  EXPECT_EQ(block[99], 99);

  copy.SaveToFile(U16(dir / "copy.bin"));
  EXPECT_EQ(testing_support::ReadFile(dir / "copy.bin"), std::vector<unsigned char>(block, block + 100));

  // Reading only: writes transfer nothing.
  TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(reader.Write(data.data(), 10), 0);
  EXPECT_EQ(reader.Size(), 100);
}

TEST(FileStream, OpenAndCreateFailuresNameTheFile) {
  ScratchDir dir;
  try {
    TFileStream file(U16(dir / "missing.bin"), fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("missing.bin"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(TFileStream(U16(dir / "no" / "folder.bin"), fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(U16(dir.path()), fmOpenRead), EFOpenError);
  TMemoryStream stream;
  EXPECT_THROW(stream.LoadFromFile(U16(dir / "missing.bin")), EFOpenError);
}

// Files opened for reading by handle: a name that is no regular file is
// refused without waiting (a FIFO opened for reading waited for a writer),
// and a folder is told apart from a missing name.
TEST(OpenedFile, OnlyRegularFilesOpenAndNothingWaits) {
  ScratchDir dir;
  const auto file = dir / "file.bin";
  const unsigned char five[] = {1, 2, 3, 4, 5};
  testing_support::WriteFile(file, five, sizeof five);
  const auto fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::filesystem::path path;
    bool opens, noRegularFile;
  } const cases[] = {
      {file, true, false},
      {fifo, false, true},
      {dir.path(), false, true},
      {"/dev/null", false, true},
      {dir / "missing.png", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    bool noRegularFile = !c.noRegularFile;
    const TFileHandle opened = OpenFileToRead(U16(c.path), &noRegularFile);
    EXPECT_EQ(opened != nullptr, c.opens);
    EXPECT_EQ(noRegularFile, c.noRegularFile);
  }
}

// The handle stream reads the file at any position, as the back ends each
// do in turn over one handle.
TEST(OpenedFile, HandleStreamReadsAndSeeks) {
  ScratchDir dir;
  const auto path = dir / "file.bin";
  const unsigned char five[] = {10, 20, 30, 40, 50};
  testing_support::WriteFile(path, five, sizeof five);
  const TFileHandle opened = OpenFileToRead(U16(path));
  ASSERT_NE(opened, nullptr);
  THandleStream stream(opened.get());
  EXPECT_EQ(stream.Size(), 5);
  std::array<unsigned char, 8> bytes{};
  EXPECT_EQ(stream.Seek(3, soBeginning), 3);
  EXPECT_EQ(stream.Read(bytes.data(), 8), 2);
  EXPECT_EQ(bytes[0], 40);
  EXPECT_EQ(bytes[1], 50);
  EXPECT_EQ(stream.Read(bytes.data(), 8), 0);
  EXPECT_EQ(stream.Seek(-5, soEnd), 0);
  EXPECT_EQ(stream.Read(bytes.data(), 1), 1);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(stream.Write(bytes.data(), 1), 0);
}

// A file of three pages and a bit for the views, each byte numbered.
struct TViewedFile {
  TViewedFile() {
    std::iota(content.begin(), content.end(), static_cast<unsigned char>(1));
    testing_support::WriteFile(path, content.data(), content.size());
  }
  ScratchDir dir;
  std::filesystem::path path = dir / "file.bin";
  std::vector<unsigned char> content = std::vector<unsigned char>(3 * 4096 + 17);
};

// A file's view keeps what the file held when it was mapped: another
// process cutting the file meanwhile must not fault the reader (mapped file
// pages past a new end raise SIGBUS).
TEST(OpenedFile, MappedViewSurvivesTheFileBeingCut) {
  const TViewedFile file;
  const auto& [dir, path, content] = file;
  const TFileHandle opened = OpenFileToRead(U16(path));
  ASSERT_NE(opened, nullptr);
  const TFileHandle mapping(CreateFileMappingW(opened.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_NE(mapping, nullptr);
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  std::filesystem::resize_file(path, 10);
  EXPECT_EQ(std::memcmp(view, content.data(), content.size()), 0);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
}

// A process that maps its views directly (the workers) reads the file
// itself through them, and is ended by the file being cut under a view: in a
// child, so that this process keeps its copies.
TEST(OpenedFile, DirectlyMappedViewIsTheFile) {
  const TViewedFile file;
  const auto& [dir, path, content] = file;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KorvaneMapFileViewsDirectly();
    const TFileHandle opened = OpenFileToRead(U16(path));
    const TFileHandle mapping(opened != nullptr
                                  ? CreateFileMappingW(opened.get(), nullptr, PAGE_READONLY, 0, 0, nullptr)
                                  : nullptr);
    const auto* view = static_cast<const unsigned char*>(
        mapping != nullptr ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
    if (view == nullptr || std::memcmp(view, content.data(), content.size()) != 0) ::_exit(1);
    std::filesystem::resize_file(path, 10);
    ::signal(SIGBUS, SIG_DFL);  // not a sanitizer's report
    volatile unsigned char last = view[content.size() - 1];  // past the new end: SIGBUS
    (void)last;
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
}
