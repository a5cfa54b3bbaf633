// The stream over a COM IStream: reading where the owner left the stream,
// size and position through seeks, one reference held and released, no
// buffering; and the imaging back end reading through it.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "TestSupport.h"
#include "WICTestSupport.h"
#include "streams/OLEStreamClass.h"
#include "wic/WICImageLoader.h"

using OLEStreamClass::TOleStream;
using wic_testing::ClientStream;

namespace {

std::vector<std::uint8_t> Counting(size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

void SeekClient(IStream& stream, LONGLONG to) {
  LARGE_INTEGER at;
  at.QuadPart = to;
  ASSERT_EQ(stream.Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
}

}  // namespace

TEST(OleStream, ReadsFromWhereTheOwnerLeftTheStream) {
  ClientStream client(Counting(1000));
  SeekClient(client, 100);
  {
    TOleStream stream(&client);
    EXPECT_EQ(client.References(), 2u);
    EXPECT_EQ(stream.Position(), 100);
    EXPECT_EQ(stream.Size(), 1000);
    EXPECT_EQ(stream.Position(), 100);  // the size query went back

    const ULONG readsBefore = client.Reads();
    std::uint8_t buffer[10];
    EXPECT_EQ(stream.Read(buffer, 10), 10);
    EXPECT_EQ(client.Reads(), readsBefore + 1);  // one call, nothing buffered
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(buffer[9], 109);

    EXPECT_EQ(stream.Seek(-5, vcl::soEnd), 995);
    EXPECT_EQ(stream.Read(buffer, 10), 5);  // a short read shows as such
    EXPECT_THROW(stream.ReadBuffer(buffer, 1), vcl::EReadError);
    EXPECT_THROW(stream.Seek(std::int64_t{1} << 32, vcl::soBeginning), vcl::ERangeError);
    EXPECT_EQ(stream.Write(buffer, 1), 0);  // the client's stream refuses
  }
  EXPECT_EQ(client.References(), 1u);
}

TEST(OleStream, WritesAndSeeksThroughAMemoryStream) {
  ComPtr<IStream> memory;
  memory.Attach(SHCreateMemStream(nullptr, 0));
  {
    TOleStream stream(memory.Get());
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    stream.WriteBuffer(bytes, 4);
    EXPECT_EQ(stream.Size(), 4);
    stream.SetPosition(1);
    std::uint8_t back[3] = {};
    stream.ReadBuffer(back, 3);
    EXPECT_EQ(back[2], 4);
  }
  // The stream is neither rewound nor closed.
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  ASSERT_EQ(memory->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 4u);
}

// A stream that another back end read to its end is decoded from its
// beginning, and the caller's reference count is the same afterwards.
TEST(OleStream, ImagingBackEndDecodesACallersStream) {
  ClientStream client(testing_support::ReadFile(testing_support::Corpus("jpeg/pillow-flower.jpg")));
  LARGE_INTEGER zero{};
  ASSERT_EQ(client.Seek(zero, STREAM_SEEK_END, nullptr), S_OK);
  {
    TOleStream stream(&client);
    vcl::TBitmap bitmap;
    int width = 0, height = 0, bits = 0;
    vcl::TWICImageFormat format = vcl::wifOther;
    ASSERT_TRUE(WICImageLoader::WICLoadImageFromStream(stream, bitmap, width, height, bits, format));
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 360);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(format, vcl::wifJpeg);
  }
  EXPECT_EQ(client.References(), 1u);
}
