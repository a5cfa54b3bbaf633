// The decode steps against a stub LibRaw with a synthetic 6 x 4 picture: the
// transfer of each picture layout, the outputs and the releases on every way
// out, and what the stream variant hands LibRaw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "LibRawTestSupport.h"
#include "libraw/LibRawLoader.h"
#include "libraw/LibRawTypes.h"
#include "streams/ReadMemoryStream.h"
#include "vcl/Classes.h"

using namespace LibRawLoader;
using libraw_testing::IsMarked;
using libraw_testing::MarkBitmap;
using libraw_testing::StubLibRaw;

namespace {

// The stub's sample i.
unsigned char Sample(size_t i) { return static_cast<unsigned char>(i * 7 + 3); }

// The three decode operations over the same (meaningless) data.
struct TVariant {
  const char* name;
  std::function<bool(vcl::TBitmap&, int, int, int&, int&)> decode;
};

const std::vector<unsigned char> Data(100, 0x42);

// The file variant reads a file holding the same data: the stub takes any
// name, but on Windows the back end opens the file itself and hands LibRaw
// its bytes.
std::vector<TVariant> Variants(const testing_support::ScratchDir& dir) {
  const auto file = dir / "photo.nef";
  testing_support::WriteFile(file, Data.data(), Data.size());
  return {
      {"file",
       [name = testing_support::U16(file)](vcl::TBitmap& b, int half, int cwb, int& w, int& h) {
         return LibRawLoadImage(name, b, half, cwb, w, h);
       }},
      {"memory",
       [](vcl::TBitmap& b, int half, int cwb, int& w, int& h) {
         return LibRawLoadImageFromMemory(Data.data(), Data.size(), b, half, cwb, w, h);
       }},
      {"stream",
       [](vcl::TBitmap& b, int half, int cwb, int& w, int& h) {
         ReadMemoryStream::TReadMemoryStream stream(Data.data(), static_cast<std::int64_t>(Data.size()));
         return LibRawLoadImageFromStream(stream, b, half, cwb, w, h);
       }},
  };
}

// A stream of a given size whose reads fail or are counted.
class FakeStream : public vcl::TStream {
 public:
  FakeStream(std::int64_t size, bool failing) : size_(size), failing_(failing) {}
  std::int32_t Read(void*, std::int32_t) override {
    ++reads;
    if (failing_) throw vcl::EReadError("Stream read error");
    return 0;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, vcl::TSeekOrigin origin) override {
    position_ = (origin == vcl::soBeginning ? 0 : origin == vcl::soCurrent ? position_ : size_) + offset;
    return position_;
  }
  int reads = 0;

 private:
  std::int64_t size_;
  std::int64_t position_ = 0;
  bool failing_;
};

// A stream over bytes that claims another size than it holds (its end for
// seeks).
class ClaimingStream : public vcl::TStream {
 public:
  ClaimingStream(std::vector<unsigned char> bytes, std::int64_t claimed)
      : bytes_(std::move(bytes)), claimed_(claimed) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    const auto available = static_cast<std::int64_t>(bytes_.size()) - position_;
    const auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(available, 0, count));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, vcl::TSeekOrigin origin) override {
    position_ = (origin == vcl::soBeginning ? 0 : origin == vcl::soCurrent ? position_ : claimed_) + offset;
    return position_;
  }

 private:
  std::vector<unsigned char> bytes_;
  std::int64_t claimed_;
  std::int64_t position_ = 0;
};

}  // namespace

TEST(LibRawStubDecode, PictureLayouts) {
  StubLibRaw stub("libraw-synthetic");
  ASSERT_TRUE(stub.Loaded());
  struct TCase {
    int colors, bits;
    bool accepted;
  };
  // RGB is turned into BGRA; grey from a monochrome sensor is expanded; any
  // other layout is refused.
  for (const TCase c : {TCase{3, 8, true}, TCase{1, 8, true}, TCase{4, 8, false}, TCase{3, 16, false},
                        TCase{1, 16, false}, TCase{2, 8, false}}) {
    SCOPED_TRACE(testing::Message() << c.colors << " colours of " << c.bits << " bits");
    stub.Var("korvane_stub_colors") = c.colors;
    stub.Var("korvane_stub_bits") = c.bits;
    stub.Var("korvane_stub_clear_calls") = 0;
    stub.Var("korvane_stub_close_calls") = 0;
    vcl::TBitmap bitmap;
    MarkBitmap(bitmap);
    int width = -7, height = -7;
    ASSERT_EQ(LibRawLoadImageFromMemory(Data.data(), Data.size(), bitmap, 1, 0, width, height), c.accepted);
    EXPECT_EQ(width, 6);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(stub.Var("korvane_stub_half_size_at_unpack"), 1);
    EXPECT_EQ(stub.Var("korvane_stub_camera_wb_at_unpack"), 0);
    // Without LibRaw's default handlers, which print damaged data and failed
    // allocations to standard error.
    EXPECT_EQ(stub.Var("korvane_stub_init_flags"),
              LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    EXPECT_EQ(stub.Var("korvane_stub_clear_calls"), 1);
    EXPECT_EQ(stub.Var("korvane_stub_close_calls"), 1);
    if (!c.accepted) {
      EXPECT_TRUE(IsMarked(bitmap));
      continue;
    }
    ASSERT_EQ(bitmap.Width(), 6);
    ASSERT_EQ(bitmap.Height(), 4);
    EXPECT_EQ(bitmap.PixelFormat(), vcl::pf32bit);
    for (int y = 0; y < 4; ++y) {
      const auto* row = static_cast<const unsigned char*>(bitmap.ScanLine(y));
      for (int x = 0; x < 6; ++x) {
        const size_t at = (static_cast<size_t>(y) * 6 + static_cast<size_t>(x)) * static_cast<size_t>(c.colors);
        const unsigned char expected[4] = {Sample(at + (c.colors == 3 ? 2 : 0)),
                                           Sample(at + (c.colors == 3 ? 1 : 0)), Sample(at), 255};
        ASSERT_EQ(std::vector(row + x * 4, row + x * 4 + 4), std::vector(expected, expected + 4))
            << "pixel " << x << ", " << y;
      }
    }
  }
}

TEST(LibRawStubDecode, EveryWayOutClosesTheHandleOnce) {
  const testing_support::ScratchDir dir;
  StubLibRaw stub("libraw-synthetic");
  ASSERT_TRUE(stub.Loaded());
  struct TCase {
    int failStep;
    const char* step;
    bool sizeWritten;
    int clears;
  };
  for (const TCase c : {TCase{1, "open", false, 0}, TCase{2, "unpack", true, 0}, TCase{3, "process", true, 0},
                        TCase{4, "make picture", true, 0}, TCase{0, "none", true, 1}}) {
    for (const auto& variant : Variants(dir)) {
      SCOPED_TRACE(testing::Message() << variant.name << ", failing step: " << c.step);
      stub.Var("korvane_stub_fail_step") = c.failStep;
      stub.Var("korvane_stub_clear_calls") = 0;
      stub.Var("korvane_stub_close_calls") = 0;
      vcl::TBitmap bitmap;
      MarkBitmap(bitmap);
      int width = -7, height = -7;
      EXPECT_EQ(variant.decode(bitmap, 0, 1, width, height), c.failStep == 0);
      EXPECT_EQ(width, c.sizeWritten ? 6 : -7);
      EXPECT_EQ(height, c.sizeWritten ? 4 : -7);
      EXPECT_EQ(IsMarked(bitmap), c.failStep != 0);
      EXPECT_EQ(stub.Var("korvane_stub_close_calls"), 1);
      EXPECT_EQ(stub.Var("korvane_stub_clear_calls"), c.clears);
    }
  }
}

TEST(LibRawStubDecode, StreamIsReadFromItsPositionToItsRealEnd) {
  StubLibRaw stub("libraw-synthetic");
  ASSERT_TRUE(stub.Loaded());
  std::vector<unsigned char> data(100);
  std::iota(data.begin(), data.end(), 1);
  vcl::TMemoryStream stream;
  stream.WriteBuffer(data.data(), 100);
  stream.SetPosition(40);
  vcl::TBitmap bitmap;
  int width = 0, height = 0;
  EXPECT_TRUE(LibRawLoadImageFromStream(stream, bitmap, 0, 1, width, height));
  // What the stream holds from its position on, nothing made up after it.
  EXPECT_EQ(stub.Var<long long>("korvane_stub_buffer_size"), 60);
  EXPECT_EQ(stub.Var("korvane_stub_buffer_first_byte"), 41);
  EXPECT_EQ(stub.Var<long long>("korvane_stub_buffer_trailing_zeros"), 0);
  EXPECT_EQ(stream.Position(), 100);  // after what was read, not rewound

  // The size a stream claims is no promise: LibRaw gets what arrives, and a
  // stream that ends before the size it claims has failed to read.
  ClaimingStream modest(data, 10);
  EXPECT_TRUE(LibRawLoadImageFromStream(modest, bitmap, 0, 1, width, height));
  EXPECT_EQ(stub.Var<long long>("korvane_stub_buffer_size"), 100);
  stub.Var("korvane_stub_open_calls") = 0;
  ClaimingStream boasting(data, std::int64_t{1} << 30);
  int boastedWidth = -7, boastedHeight = -7;
  EXPECT_FALSE(LibRawLoadImageFromStream(boasting, bitmap, 0, 1, boastedWidth, boastedHeight));
  EXPECT_EQ(stub.Var("korvane_stub_open_calls"), 0);
  EXPECT_EQ(boastedWidth, -7);
}

TEST(LibRawStubDecode, StreamFailuresCloseTheHandle) {
  StubLibRaw stub("libraw-synthetic");
  ASSERT_TRUE(stub.Loaded());
  vcl::TBitmap bitmap;
  MarkBitmap(bitmap);
  int width = -7, height = -7;

  // A read error fails the step; the chain goes on.
  FakeStream failing(1000, true);
  EXPECT_FALSE(LibRawLoadImageFromStream(failing, bitmap, 0, 1, width, height));
  EXPECT_EQ(failing.reads, 1);
  EXPECT_EQ(stub.Var("korvane_stub_close_calls"), 1);

  // 2 GiB or more: false, without reading.
  FakeStream huge(std::int64_t{1} << 31, false);
  EXPECT_FALSE(LibRawLoadImageFromStream(huge, bitmap, 0, 1, width, height));
  EXPECT_EQ(huge.reads, 0);
  EXPECT_EQ(stub.Var("korvane_stub_close_calls"), 2);

  EXPECT_EQ(stub.Var("korvane_stub_open_calls"), 0);
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_TRUE(IsMarked(bitmap));
}
