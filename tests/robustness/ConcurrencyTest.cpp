// Several threads through the exports at once, each with its own files and
// names: loads from files, memory and streams through every back end, saves
// through both engines, header queries and conversions. Every call gives
// what it gives when nothing else runs, and nothing is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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

// One call and what it reports: a checksum of the picture, the header
// values, or a success flag.
using Operation = std::function<std::uint64_t(const ScratchDir&, int worker)>;

std::uint64_t Describe(HBITMAP bitmap) {
  const ClientBitmap read = Read(bitmap);
  return read.valid ? (std::uint64_t{read.checksum} << 32) ^ (std::uint64_t(read.width) << 16) ^
                          std::uint64_t(read.height)
                    : 0;
}

Operation LoadFile(const char* file, int32_t loaders) {
  return [=](const ScratchDir&, int) {
    const TLoadOptionsEx options = Options(loaders);
    TLoadResultEx result = Poisoned();
    return Describe(KVN_LoadImageEx(U16(Corpus(file)).c_str(), &options, &result)) ^ std::uint64_t(result.LoaderUsed);
  };
}

Operation LoadMemory(const char* file) {
  return [bytes = ReadFile(Corpus(file))](const ScratchDir&, int) {
    // Fitted, through FreeImage's rescaling whatever the back end.
    const TLoadOptionsEx options = Options(7, 24, 24, 1, 0, 1);
    TLoadResultEx result = Poisoned();
    return Describe(KVN_LoadImageFromMemoryEx(bytes.data(), bytes.size(), &options, &result));
  };
}

Operation LoadStream(const char* file) {
  return [bytes = ReadFile(Corpus(file))](const ScratchDir&, int) {
    ClientStream stream(bytes);
    const std::uint64_t described = Describe(KVN_LoadImageFromStream(&stream));
    EXPECT_EQ(stream.References(), 1u);
    return described;
  };
}

// Saves a decoded file under the worker's own name and reads the header of
// what was written.
Operation SaveAndQuery(const char* file, int32_t format, int32_t engine, const char* extension) {
  return [=](const ScratchDir& scratch, int worker) {
    const HBITMAP bitmap = KVN_LoadImage(U16(Corpus(file)).c_str());
    const auto target = U16(scratch / ("saved-" + std::to_string(worker) + extension));
    const BOOL saved = KVN_SaveImage(target.c_str(), bitmap, format, KVN_FIF_BMP, engine, 0);
    Read(bitmap);
    int32_t found = 0, width = 0, height = 0, depth = 0;
    const BOOL info = KVN_ImageInfo(target.c_str(), &found, &width, &height, &depth);
    return (std::uint64_t(saved != 0) << 63) ^ (std::uint64_t(info != 0) << 62) ^ (std::uint64_t(found) << 48) ^
           (std::uint64_t(width) << 24) ^ std::uint64_t(height);
  };
}

Operation Convert(const char* file) {
  return [=](const ScratchDir& scratch, int worker) {
    const auto target =
        U16(scratch / ("converted-" + std::to_string(worker) + "-" + std::filesystem::path(file).stem().string() + ".png"));
    const BOOL converted =
        KVN_FILoadRescaleSave(U16(Corpus(file)).c_str(), target.c_str(), KVN_FIF_PNG, 0, 20, 20, 0, 1, 0, 24);
    return (std::uint64_t(converted != 0) << 32) ^ Describe(KVN_LoadImage(target.c_str()));
  };
}

Operation Info(const char* file) {
  return [=](const ScratchDir&, int) {
    int32_t format = 0, width = 0, height = 0, depth = 0;
    const BOOL info = KVN_ImageInfo(U16(Corpus(file)).c_str(), &format, &width, &height, &depth);
    return (std::uint64_t(info != 0) << 63) ^ (std::uint64_t(format) << 48) ^ (std::uint64_t(width) << 24) ^
           std::uint64_t(height);
  };
}

// TIFF goes through FreeImage and through the imaging component, which share
// one libtiff; libtiff complains about this file's tags. The imaging
// component's codecs point libtiff's message handlers at their own per-thread
// context during each call: a complaint for FreeImage on another thread
// meanwhile once ended the process.
const char* const NoisyTiff = "tiff/pillow-hopper_lzw.tif";
const char* const Raw = "raw/czkawka_test_raw_tiny.dng";

std::vector<Operation> Operations() {
  return {
      LoadFile("png/pngsuite/basn6a08.png", 7),
      LoadFile(NoisyTiff, 2),
      LoadFile(NoisyTiff, 4),
      LoadFile("tiff/libtiff-palette-1c-8b.tiff", 4),
      LoadFile(Raw, 7),
      LoadFile("other/ico/vips-favicon.ico", 7),
      LoadFile("malformed/gif/gdkpixbuf-invalid.2.gif", 7),
      LoadMemory("jpeg/libjpegturbo-testorig.jpg"),
      LoadMemory(Raw),
      LoadMemory("gif/giflib-porsche.gif"),
      LoadStream("other/ico/pillow-hopper.ico"),
      LoadStream(NoisyTiff),
      LoadStream("png/pngsuite/basn3p04.png"),
      SaveAndQuery("png/pngsuite/basn2c08.png", 13, 0, ".png"),
      SaveAndQuery("png/pngsuite/basn2c08.png", 18, 0, ".tif"),
      SaveAndQuery("gif/giflib-porsche.gif", 18, 2, ".tiff"),
      SaveAndQuery("jpeg/libjpegturbo-testorig.jpg", 2, 2, ".jpg"),
      Convert(NoisyTiff),
      Convert("jpeg/libjpegturbo-testorig.jpg"),
      Info(NoisyTiff),
      Info(Raw),
  };
}

class Concurrency : public NoResourcesLeft {};

}  // namespace

TEST_F(Concurrency, ThreadsThroughTheExportsEachWithItsOwnFiles) {
  const ScratchDir scratch;
  const auto operations = Operations();
  // What each call gives alone.
  std::vector<std::uint64_t> expected;
  for (const auto& operation : operations) expected.push_back(operation(scratch, 0));

  constexpr int Workers = 4;
  constexpr int Rounds = 3;
  std::vector<std::thread> workers;
  for (int worker = 1; worker <= Workers; ++worker) {
    workers.emplace_back([&, worker] {
      // Each worker starts elsewhere in the list, so that different back
      // ends and engines run side by side.
      for (size_t step = 0; step < Rounds * operations.size(); ++step) {
        const size_t at = (step + static_cast<size_t>(worker) * operations.size() / Workers) % operations.size();
        EXPECT_EQ(operations[at](scratch, worker), expected[at]) << "operation " << at << " on worker " << worker;
      }
    });
  }
  for (auto& worker : workers) worker.join();
}
