// Every file of the corpus, damaged ones included, through the exports: each
// call gives 0 or a bitmap that GDI describes and reads back, nothing reaches
// standard error, and no GDI object, descriptor or stream reference is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LibraryTestSupport.h"
#include "StderrCapture.h"

using namespace library_testing;
using testing_support::ScratchDir;
using testing_support::StderrCapture;
using testing_support::U16;

namespace {

namespace fs = std::filesystem;

// The files that all but hang a dependency hold a load for the time limit:
// 10 s rather than 30.
const bool shortTimeout = [] { return ::setenv("KORVANE_DECODE_TIMEOUT", "10", 1) == 0; }();

// The folders that hold corpus files, relative to the corpus.
std::vector<std::string> Folders() {
  std::set<std::string> folders;
  const fs::path root = testing_support::Corpus("");
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) folders.insert(fs::relative(entry.path().parent_path(), root).string());
  folders.erase(".");  // the corpus's own notes
  return {folders.begin(), folders.end()};
}

std::vector<fs::path> FilesIn(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(testing_support::Corpus(folder)))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A bitmap an export returned: 0, or one that GDI describes and reads back
// in full; it is deleted either way. True when there was one.
bool CheckAndDelete(HBITMAP bitmap, const char* call) {
  if (bitmap == nullptr) return false;
  const ClientBitmap read = Read(bitmap);
  EXPECT_TRUE(read.valid) << call;
  EXPECT_GT(read.width, 0) << call;
  EXPECT_GT(read.height, 0) << call;
  EXPECT_TRUE(read.deleted) << call;
  return true;
}

// What reached standard error, less the address sanitizer's note on each
// allocation it refused (the decoders ask for absurd sizes on damaged files):
// that is the test's instrument talking, not the library.
std::string WithoutSanitizerNotes(const std::string& text) {
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos) kept += line + "\n";
  return kept;
}

class CorpusFolder : public NoResourcesLeft, public ::testing::WithParamInterface<std::string> {};

// The loads every file goes through, and for damaged files the rest: the
// imaging component on its own (which an earlier back end's success would
// hide), the other forms of the loads, and saving and converting what
// decoded.
void ThroughTheExports(const fs::path& file, bool damaged, const ScratchDir& scratch) {
  const auto name = U16(file);
  const auto bytes = testing_support::ReadFile(file);
  CheckAndDelete(KVN_LoadImage(name.c_str()), "KVN_LoadImage");

  // Fitted into a small box, enlarging allowed, through another filter.
  const TLoadOptionsEx fitted = Options(7, 64, 48, 1, 0, 2);
  TLoadResultEx result = Poisoned();
  const HBITMAP small = KVN_LoadImageFromMemoryEx(bytes.data(), bytes.size(), &fitted, &result);
  if (small != nullptr && damaged) {
    // FreeImage as PNG and as 24-bit JPEG, the imaging component as TIFF.
    KVN_SaveImage(U16(scratch / "saved.png").c_str(), small, KVN_FIF_PNG, KVN_FIF_BMP, 0, 0);
    KVN_SaveImage(U16(scratch / "saved.jpg").c_str(), small, KVN_FIF_JPEG, KVN_FIF_BMP, 0, -1);
    KVN_SaveImage(U16(scratch / "saved.tif").c_str(), small, KVN_FIF_TIFF, KVN_FIF_BMP, KVN_ENGINE_WIC, 0);
  }
  CheckAndDelete(small, "KVN_LoadImageFromMemoryEx");

  ULONG before = 0, after = 0;
  CheckAndDelete(client_load_stream(bytes.data(), static_cast<UINT>(bytes.size()), 0, nullptr, nullptr, &before, &after),
                 "KVN_LoadImageFromStream");
  EXPECT_EQ(after, before) << "stream references";

  int32_t format = 0, width = 0, height = 0, depth = 0;
  KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth);
  // With the header's details: orientation, profile, pages, camera.
  TImageInfoEx info{};
  info.Size = sizeof info;
  KVN_ImageInfoEx(name.c_str(), &info);
  if (!damaged) return;

  const TLoadOptionsEx imaging = Options(4, 0, 0, 0, 0, 5, 0, 0, 1);
  CheckAndDelete(KVN_LoadImageEx(name.c_str(), &imaging, &result), "KVN_LoadImageEx");
  // No LibRaw, a JPEG size hint, exact stretching.
  const TLoadOptionsEx hinted = Options(6, 30, 20, 0, 0, 0, 100, 0, 1);
  CheckAndDelete(client_load_stream(bytes.data(), static_cast<UINT>(bytes.size()), 0, &hinted, &result, &before, &after),
                 "KVN_LoadImageFromStreamEx");
  EXPECT_EQ(after, before) << "stream references";
  CheckAndDelete(KVN_LoadImageFromMemory(bytes.data(), bytes.size()), "KVN_LoadImageFromMemory");
  KVN_FILoadRescaleSave(name.c_str(), U16(scratch / "converted.png").c_str(), KVN_FIF_PNG, 0, 40, 30, 1, -1, 0, 24);
  // The whole conversion chain with the metadata carried (and read back).
  const auto thumbnail = U16(scratch / "thumbnail.jpg");
  TConvertRequest request{sizeof request, vcl::PWideChar(name), vcl::PWideChar(thumbnail), KVN_FIF_JPEG, 90, 40, 30, 5,
                          0, KVN_CONVERT_KEEP_METADATA, 0xFFFFFF};
  TConvertResult converted{};
  converted.Size = sizeof converted;
  if (KVN_ConvertImage(&request, &converted)) KVN_ImageInfoEx(thumbnail.c_str(), &info);
}

}  // namespace

TEST_P(CorpusFolder, EveryExportAnswersQuietly) {
  const bool damaged = GetParam().starts_with("malformed");
  const ScratchDir scratch;
  for (const auto& file : FilesIn(GetParam())) {
    const std::string relative = fs::relative(file, testing_support::Corpus("")).string();
    // Every export, the conversions included, runs in workers, which contain
    // what a dependency does to these files.
    SCOPED_TRACE(relative);
    StderrCapture capture;
    ThroughTheExports(file, damaged, scratch);
    EXPECT_EQ(WithoutSanitizerNotes(capture.Text()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFolder, ::testing::ValuesIn(Folders()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Damaged headers that FreeImage's readers took at their word: a DDS shorter
// than its header (a picture of whatever the heap held), an icon whose bitmap
// header lies past the end, also under a Targa name (a size from stale
// memory, different on every run). Every export fails on them, every time.
TEST(DamagedHeaders, FailTheSameWayEveryTime) {
  const char* const files[] = {
      "malformed/dds/oiio-dds_bc3_no_full_header.dds",
      "malformed/ico/gdkpixbuf-bug779012.ico",
      "malformed/tga/gdkpixbuf-colormap-image-without-colormap.tga",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const auto name = U16(testing_support::Corpus(file));
    const auto bytes = testing_support::ReadFile(testing_support::Corpus(file));
    for (int run = 0; run < 2; ++run) {
      EXPECT_FALSE(CheckAndDelete(KVN_LoadImage(name.c_str()), "KVN_LoadImage"));
      EXPECT_FALSE(CheckAndDelete(KVN_LoadImageFromMemory(bytes.data(), bytes.size()), "KVN_LoadImageFromMemory"));
      ULONG before = 0, after = 0;
      EXPECT_FALSE(CheckAndDelete(
          client_load_stream(bytes.data(), static_cast<UINT>(bytes.size()), 0, nullptr, nullptr, &before, &after),
          "KVN_LoadImageFromStream"));
      int32_t format = 0, width = -7, height = -7, depth = -7;
      EXPECT_EQ(KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth), 0);
    }
  }
}
