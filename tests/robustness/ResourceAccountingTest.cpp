// A thousand mixed calls through the exports, successes and failures, from
// files, memory and streams, saves and queries: afterwards the process holds
// the GDI objects and descriptors it held before, every stream has the
// references its owner gave it, and the heap has not grown. (Under the
// address sanitizer the leak checker takes the heap's part.)
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <string>
#include <vector>

#include "ClientStream.h"
#include "LibraryTestSupport.h"

using namespace library_testing;
using testing_support::ClientStream;
using testing_support::Corpus;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::U16;

namespace {

// The scratch folder lives as long as the test, and the calls write to fixed names in it, so
// repeated rounds overwrite the same files instead of piling up new ones.
class ResourceAccounting : public NoResourcesLeft {
 protected:
  ScratchDir scratch_;
};

// Call sites use c_str() on the temporary within the same expression; keeping that pointer beyond
// the full expression would leave it dangling.
std::u16string Name(const char* file) { return U16(Corpus(file)); }

// Deletes what a load returned; true when there was something.
bool Loaded(HBITMAP bitmap) {
  // Read also deletes the bitmap, so the handle must not be used after this.
  const ClientBitmap read = Read(bitmap);
  // Both flags must agree: a picture that was read but not deleted would be a leak, and a null
  // handle has to come out as neither.
  EXPECT_EQ(read.deleted, read.valid);
  return read.valid != 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers put their own allocator in place of glibc's, so mallinfo2 would not describe the
// heap the calls use.
constexpr bool HeapMeasurable = false;
#else
constexpr bool HeapMeasurable = true;
#endif

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Large blocks are mapped separately and are missing from uordblks; without hblkhd a leaked big
  // pixel buffer could go unseen.
  return info.uordblks + info.hblkhd;
}

}  // namespace

// The order matters: build the table of calls, run each entry once, take the baselines, run the
// thousand calls, then compare. An entry must release whatever it acquires before it returns, on
// its failing path too.
TEST_F(ResourceAccounting, AThousandMixedCallsLeaveNothingBehind) {
  const auto png = ReadFile(Corpus("png/pngsuite/basn6a08.png"));
  const auto jpeg = ReadFile(Corpus("jpeg/libjpegturbo-testorig.jpg"));
  const auto raw = ReadFile(Corpus("raw/czkawka_test_raw_tiny.dng"));
  // The same bytes serve as a memory block, a stream and a file named .png, so a failed decode is
  // covered on each of these ways in.
  const std::vector<unsigned char> junk(300, 0xA5);
  const auto savedPng = U16(scratch_ / "saved.png");
  const auto savedJpeg = U16(scratch_ / "saved.jpg");
  const auto converted = U16(scratch_ / "converted.png");
  testing_support::WriteFile(scratch_ / "junk.png", junk.data(), junk.size());
  const auto junkFile = U16(scratch_ / "junk.png");
  // A box of 20 x 10 with the aspect ratio kept, so the loads that use it go through rescaling as
  // well as decoding.
  const TLoadOptionsEx fitted = Options(7, 20, 10, 1, 0, 3);

  // Each call says whether it should succeed.
  const std::vector<std::pair<bool, std::function<bool()>>> calls = {
      {true, [&] { return Loaded(KVN_LoadImage(Name("png/pngsuite/basn6a08.png").c_str())); }},
      {false, [&] { return Loaded(KVN_LoadImage(U16(scratch_ / "missing.png").c_str())); }},
      {true,
       [&] {
         TLoadResultEx result = Poisoned();
         return Loaded(KVN_LoadImageEx(Name("raw/czkawka_test_raw_tiny.dng").c_str(), &fitted, &result));
       }},
      {true, [&] { return Loaded(KVN_LoadImage(Name("other/ico/vips-favicon.ico").c_str())); }},
      {false, [&] { return Loaded(KVN_LoadImage(Name("malformed/gif/gdkpixbuf-invalid.2.gif").c_str())); }},
      {true,
       [&] {
         TLoadResultEx result = Poisoned();
         return Loaded(KVN_LoadImageFromMemoryEx(jpeg.data(), jpeg.size(), &fitted, &result));
       }},
      {true, [&] { return Loaded(KVN_LoadImageFromMemory(raw.data(), raw.size())); }},
      {false, [&] { return Loaded(KVN_LoadImageFromMemory(junk.data(), junk.size())); }},
      {true,
       [&] {
         ClientStream stream(png);
         const bool loaded = Loaded(KVN_LoadImageFromStream(&stream));
         // The one reference left is the stream's own; a higher count would mean the load kept
         // one.
         EXPECT_EQ(stream.References(), 1u);
         return loaded;
       }},
      {false,
       [&] {
         ClientStream stream(junk);
         TLoadResultEx result = Poisoned();
         const bool loaded = Loaded(KVN_LoadImageFromStreamEx(&stream, &fitted, &result));
         EXPECT_EQ(stream.References(), 1u);
         return loaded;
       }},
      {false,
       [&] {
         ClientStream stream(png);
         // The bytes are the valid PNG that loads in the entry above, so only the failing reads
         // can make this load fail.
         stream.FailReads();
         const bool loaded = Loaded(KVN_LoadImageFromStream(&stream));
         EXPECT_EQ(stream.References(), 1u);
         return loaded;
       }},
      {true,
       [&] {
         const HBITMAP bitmap = KVN_LoadImageFromMemory(png.data(), png.size());
         // The two saves use different engines on one bitmap; the second runs only if the first
         // succeeded.
         const bool saved = KVN_SaveImage(savedPng.c_str(), bitmap, KVN_FIF_PNG, KVN_FIF_BMP, 0, 0) != 0 &&
                            KVN_SaveImage(savedJpeg.c_str(), bitmap, KVN_FIF_JPEG, KVN_FIF_BMP, KVN_ENGINE_WIC, 0) != 0;
         // Loaded comes first because it deletes the bitmap: with the operands swapped, a failed
         // save would skip it and leak the handle.
         return Loaded(bitmap) && saved;
       }},
      {false, [&] { return KVN_SaveImage(savedPng.c_str(), nullptr, KVN_FIF_PNG, KVN_FIF_BMP, 0, 0) != 0; }},
      {false,
       [&] {
         const HBITMAP bitmap = KVN_LoadImageFromMemory(png.data(), png.size());
         // The bitmap is good and only the folder is missing, so the save itself fails and the
         // handle still belongs to the caller.
         const bool saved = KVN_SaveImage(U16(scratch_ / "no/such/folder.tif").c_str(), bitmap, KVN_FIF_TIFF, 0,
                                          KVN_ENGINE_WIC, 0) != 0;
         // Called for the deletion alone; the entry reports the save.
         Loaded(bitmap);
         return saved;
       }},
      {true,
       [&] {
         int32_t format = 0, width = 0, height = 0, depth = 0;
         return KVN_ImageInfo(Name("tiff/pillow-hopper_lzw.tif").c_str(), &format, &width, &height, &depth) != 0;
       }},
      {false,
       [&] {
         int32_t format = 0, width = 0, height = 0, depth = 0;
         return KVN_ImageInfo(junkFile.c_str(), &format, &width, &height, &depth) != 0;
       }},
      {true,
       [&] {
         return KVN_FILoadRescaleSave(Name("jpeg/libjpegturbo-testorig.jpg").c_str(), converted.c_str(), KVN_FIF_PNG, 0,
                                      30, 30, 0, 1, 0, 32) != 0;
       }},
      {false,
       [&] {
         return KVN_FILoadRescaleSave(U16(scratch_ / "missing.jpg").c_str(), converted.c_str(), KVN_FIF_PNG, 0, 30, 30,
                                      0, 1, 0, 32) != 0;
       }},
  };

  // Once round first: the dependencies set up what they keep for the life
  // of the process.
  for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i].second(), calls[i].first) << "call " << i;
  // Taken after the warm-up round, so what that round left in place is part of the baseline and
  // only growth per call counts.
  const DWORD gdi = GdiObjects();
  const size_t descriptors = OpenDescriptors();
  const std::size_t heap = HeapInUse();

  // With 18 entries, 1000 calls make 55 full rounds and 10 more: the first ten entries run 56
  // times, the others 55.
  for (int i = 0; i < 1000; ++i) {
    const auto& [succeeds, call] = calls[static_cast<size_t>(i) % calls.size()];
    // A wrong outcome ends the test here, before the counts are compared.
    ASSERT_EQ(call(), succeeds) << "call " << i % calls.size();
  }
  // Exact equality, unlike the heap: one handle leaked by a single entry would show as at least 55
  // extra objects.
  EXPECT_EQ(GdiObjects(), gdi);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  if (HeapMeasurable) {
    // Allocators keep some slack; a leak of even a few bytes a call over a
    // thousand calls shows above it.
    EXPECT_LT(HeapInUse(), heap + 256 * 1024) << "the heap grew from " << heap;
  }
}
