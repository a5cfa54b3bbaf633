// The COM stand-in: GUID text, object creation, the memory and file stream
// factories, and the counted-reference holder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "WICTestSupport.h"
#include "win32/com.h"
#include "win32/wincodec.h"

using testing_support::ScratchDir;
using testing_support::U16;

namespace {

// Stream seeks take their distance in a union, so the helpers fill its 64-bit QuadPart. The value
// here is signed, which lets tests seek backwards, as with Offset(-4).
LARGE_INTEGER Offset(LONGLONG value) {
  LARGE_INTEGER offset;
  offset.QuadPart = value;
  return offset;
}

ULARGE_INTEGER Count(ULONGLONG value) {
  ULARGE_INTEGER count;
  count.QuadPart = value;
  return count;
}

// A seek by zero from the current position moves nothing but still reports where the stream
// stands, so the check does not disturb the reads and writes around it.
ULONGLONG Position(IStream& stream) {
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream.Seek(Offset(0), STREAM_SEEK_CUR, &position), S_OK);
  return position.QuadPart;
}

}  // namespace

TEST(Guid, ParsesTheBracedTextInEitherCase) {
  IID iid;
  ASSERT_EQ(IIDFromString(u"{E8EDA601-3D48-431a-AB44-69059BE88BBE}", &iid), S_OK);
  EXPECT_TRUE(IsEqualGUID(iid, IID_IWICPixelFormatInfo));
  CLSID clsid;
  ASSERT_EQ(CLSIDFromString(u"{cacaf262-9370-4615-a13b-9f5539da4c0a}", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_WICImagingFactory));

  // A braced GUID takes 38 characters (32 digits, 4 dashes, 2 braces) and a terminating null makes
  // 39, which is also the count returned. With room for 38 the call at the end of this block gives
  // 0.
  WCHAR text[39];
  ASSERT_EQ(StringFromGUID2(IID_IWICImagingFactory, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{EC5EC8A9-C395-4314-9C77-54D7A935FF70}");
  ASSERT_EQ(IIDFromString(text, &iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, IID_IWICImagingFactory));
  EXPECT_EQ(StringFromGUID2(IID_IWICImagingFactory, text, 38), 0);

  // Null text is no syntax error: it succeeds and yields GUID_NULL. The identifier still holds the
  // factory's value from the step before, so the comparison shows that it was overwritten.
  EXPECT_EQ(IIDFromString(nullptr, &iid), S_OK);
  EXPECT_TRUE(IsEqualGUID(iid, GUID_NULL));
}

TEST(Guid, RejectsMalformedText) {
  const char16_t* malformed[] = {
      u"",
      u"E8EDA601-3D48-431a-AB44-69059BE88BBE",     // no braces
      u"{E8EDA601-3D48-431a-AB44-69059BE88BB}",    // one digit short
      u"{E8EDA601-3D48-431a-AB44-69059BE88BBEE}",  // one digit too many
      u"{E8EDA601-3D48-431a-AB4469059BE88BBE-}",   // dash misplaced
      u"{E8EDA601-3D48-431g-AB44-69059BE88BBE}",   // not a hex digit
      u"{E8EDA601-3D48-431a-AB44-69059BE88BBE}x",  // trailing text
  };
  for (const char16_t* text : malformed) {
    // Starting from a real identifier makes the GUID_NULL check meaningful: the failing call has
    // to clear its output. The same text gives a different error code from the class identifier
    // parser.
    IID iid = IID_IStream;
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG) << vcl::UTF8Encode(text);
    EXPECT_TRUE(IsEqualGUID(iid, GUID_NULL));
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
  }
}

TEST(ComObjects, CoInitializeCountsPerThreadAndCreatesOnlyTheImagingFactory) {
  // A new thread starts with no initialization of its own, whatever ran earlier on the main
  // thread. The nested call answers S_FALSE but still counts, so it takes two CoUninitialize calls
  // before the next CoInitialize is a first one again.
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();

  // The pointer holds its own address just to be non-null, so that the check below proves the
  // failed creation reset it.
  void* object = &object;
  EXPECT_EQ(CoCreateInstance(IID_IStream, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  ComPtr<IStream> outer;
  // Attach takes over the reference the new stream comes with. The stream serves only as a
  // non-null outer object, which the factory's class refuses because it cannot be aggregated.
  outer.Attach(SHCreateMemStream(nullptr, 0));
  EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  ComPtr<IUnknown> unknown;
  ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             unknown.ReleaseAndGetVoidAddress()),
            S_OK);
  ComPtr<IWICImagingFactory> factory;
  EXPECT_EQ(unknown->QueryInterface(IID_IWICImagingFactory, factory.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(unknown->QueryInterface(IID_IStream, nullptr), E_POINTER);
}

TEST(ComPtrHolder, ReleasesOnEveryWayOut) {
  // The stream lives on the stack and counts one reference of its own, so the expected numbers are
  // one more than the holders. The holders must bring it back to exactly one.
  wic_testing::ClientStream stream({1, 2, 3});
  {
    ComPtr<IStream> held(&stream);
    EXPECT_EQ(stream.References(), 2u);
    ComPtr<IStream> copy = held;
    ComPtr<IUnknown> base = copy;
    EXPECT_EQ(stream.References(), 4u);
    // A move hands the reference over without counting: held, base and moved plus the stream's own
    // make 4. Clearing moved leaves 3, as copy is already empty.
    ComPtr<IStream> moved = std::move(copy);
    EXPECT_EQ(stream.References(), 4u);
    moved = nullptr;
    EXPECT_EQ(stream.References(), 3u);
  }
  EXPECT_EQ(stream.References(), 1u);
  // Stack unwinding has to release the reference just as the normal end of a block does.
  try {
    ComPtr<IStream> held(&stream);
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(stream.References(), 1u);
}

TEST(MemoryStream, ReadsWritesSeeksAndGrows) {
  const BYTE initial[] = {1, 2, 3, 4, 5};
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(initial, sizeof initial));
  ASSERT_TRUE(stream);

  BYTE buffer[8] = {};
  ULONG read = 99;
  // From offset 3 of five bytes only 4 and 5 remain. A short read and a read at the end both
  // return S_OK, so a caller can tell the end only from the count.
  ASSERT_EQ(stream->Seek(Offset(3), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_OK);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_OK);
  EXPECT_EQ(read, 0u);

  // Writing past the end grows the stream, the gap filled with zeros.
  ASSERT_EQ(stream->Seek(Offset(2), STREAM_SEEK_END, nullptr), S_OK);
  const BYTE more[] = {9, 9};
  ULONG written = 0;
  EXPECT_EQ(stream->Write(more, 2, &written), S_OK);
  EXPECT_EQ(written, 2u);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 9u);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  // The write began at 5 + 2 = 7, so the stream now holds 1 2 3 4 5 0 0 9 9. Four back from the
  // end is offset 5, where the gap starts.
  ASSERT_EQ(stream->Seek(Offset(-4), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(stream->Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 4), (std::vector<BYTE>{0, 0, 9, 9}));

  // A seek before the start fails and keeps the position.
  EXPECT_EQ(stream->Seek(Offset(-10), STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  // The last read ended at 9, so moving by -10 would have led to -1.
  EXPECT_EQ(Position(*stream), 9u);

  // A clone is independent and starts where the original was.
  ASSERT_EQ(stream->Seek(Offset(1), STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Position(*clone), 1u);
  // Cutting the original to one byte must not reach the clone, which keeps its nine bytes and its
  // position for the copy below.
  ASSERT_EQ(stream->SetSize(Count(1)), S_OK);
  ASSERT_EQ(clone->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 9u);

  // CopyTo moves the bytes from the position on.
  ComPtr<IStream> target;
  target.Attach(SHCreateMemStream(nullptr, 0));
  ULARGE_INTEGER copiedIn{}, copiedOut{};
  // The clone stands at 1 of 9 bytes, so a request for 100 stops at the end after 8, which is a
  // success with both counts set.
  ASSERT_EQ(clone->CopyTo(target.Get(), Count(100), &copiedIn, &copiedOut), S_OK);
  EXPECT_EQ(copiedIn.QuadPart, 8u);
  EXPECT_EQ(copiedOut.QuadPart, 8u);
}

TEST(FileStream, CreatesReplacesAndReportsWin32Errors) {
  ScratchDir dir;
  const auto path = U16(dir / "out.bin");
  ComPtr<IStream> stream;

  // This has to run while out.bin does not exist yet. The three failures are told apart: a missing
  // file, a missing folder on the way, and a folder opened as if it were a file.
  EXPECT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                                   stream.ReleaseAndGetAddressOf()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(stream);
  EXPECT_EQ(SHCreateStreamOnFileEx(U16(dir / "no-dir" / "x.bin").c_str(), STGM_CREATE | STGM_WRITE,
                                   FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, stream.ReleaseAndGetAddressOf()),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(SHCreateStreamOnFileEx(U16(dir.path()).c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                                   stream.ReleaseAndGetAddressOf()),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));

  testing_support::WriteFile(dir / "out.bin", "old contents", 12);
  // Without STGM_CREATE, creating fails on an existing file.
  EXPECT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_WRITE, FILE_ATTRIBUTE_NORMAL, TRUE, nullptr,
                                   stream.ReleaseAndGetAddressOf()),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  // STGM_CREATE discards the 12 old bytes, which is why the size is 3 after the write and not 12
  // with only its start changed.
  ASSERT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_CREATE | STGM_READWRITE, FILE_ATTRIBUTE_NORMAL, TRUE, nullptr,
                                   stream.ReleaseAndGetAddressOf()),
            S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("new", 3, &written), S_OK);
  EXPECT_EQ(written, 3u);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 3u);
  ASSERT_EQ(stream->Seek(Offset(1), STREAM_SEEK_SET, nullptr), S_OK);
  char buffer[4] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "ew");
  // The holder lets go of the stream first, so the bytes read back are what remains in the file
  // once the stream is gone.
  stream = nullptr;
  const auto bytes = testing_support::ReadFile(dir / "out.bin");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
}
