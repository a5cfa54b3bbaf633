// The korvane tool as a user runs it: its output and exit status, and the
// files it writes read back through the library.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "library/KorvaneLibrary.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::Corpus;
using testing_support::ScratchDir;
using testing_support::U16;

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

std::string Text(const fs::path& file) {
  const auto bytes = testing_support::ReadFile(file);
  return {bytes.begin(), bytes.end()};
}

// Runs the tool with the arguments, its output streams caught in files.
TRun Korvane(const std::vector<std::string>& arguments, const ScratchDir& dir) {
  std::vector<std::string> words{KORVANE_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto out = dir / ".stdout", err = dir / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  TRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.Out = Text(out);
  run.Err = Text(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TInfo {
  int32_t Format = -1, Width = 0, Height = 0, BitDepth = 0;
};

TInfo LibraryInfo(const fs::path& file) {
  TInfo info;
  EXPECT_EQ(KVN_ImageInfo(U16(file).c_str(), &info.Format, &info.Width, &info.Height, &info.BitDepth), -1) << file;
  return info;
}

// The size of the picture the library decodes from a file.
std::pair<int, int> DecodedSize(const fs::path& file) {
  HBITMAP bitmap = KVN_LoadImage(U16(file).c_str());
  if (bitmap == nullptr) return {0, 0};
  BITMAP description{};
  GetObjectW(bitmap, sizeof description, &description);
  DeleteObject(bitmap);
  return {description.bmWidth, description.bmHeight};
}

// The names in a folder, sorted; hidden temporary files included.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

const char* const RgbaPng = "png/misc/libpng-rgb-alpha-8-sRGB.png";  // 256x256, 32 bits
const char* const Jpeg = "jpeg/pillow-flower.jpg";                   // 480x360
const char* const TinyRaw = "raw/czkawka_test_raw_tiny.dng";          // 32x32

TEST(CliHelp, EverySubcommandHasHelp) {
  ScratchDir dir;
  for (const std::string command : {"info", "convert", "thumbnail"}) {
    const auto run = Korvane({command, "--help"}, dir);
    EXPECT_EQ(run.Status, 0) << command;
    EXPECT_NE(run.Out.find("Usage: korvane " + command), std::string::npos) << run.Out;
  }
  const auto top = Korvane({"--help"}, dir);
  EXPECT_EQ(top.Status, 0);
  for (const char* command : {"info", "convert", "thumbnail"}) EXPECT_NE(top.Out.find(command), std::string::npos);
}

TEST(CliHelp, UsageErrorsExitWithTwo) {
  ScratchDir dir;
  const std::vector<std::vector<std::string>> cases{
      {},
      {"info"},
      {"frobnicate"},
      {"convert", "a.png"},
      {"convert", "a.png", "b.png", "--size", "10"},
      {"convert", "a.png", "b.png", "--depth", "16"},
      {"convert", "a.png", "b.png", "--filter", "nearest"},
      {"convert", "a.png", "b.png", "--format", "nosuch"},
      {"thumbnail", "-j", "0", "a.png"},
  };
  for (const auto& arguments : cases) {
    const auto run = Korvane(arguments, dir);
    EXPECT_EQ(run.Status, 2) << testing::PrintToString(arguments);
    EXPECT_FALSE(run.Err.empty());
  }
}

TEST(CliInfo, ValuesAreTheLibrarys) {
  ScratchDir dir;
  const std::vector<fs::path> files{Corpus(RgbaPng), Corpus(Jpeg), Corpus(TinyRaw),
                                    Corpus("gif/giflib-porsche.gif"), Corpus("png/misc/vips-sample.png"),
                                    Corpus("tiff/pillow-hopper_lzw.tif")};
  std::vector<std::string> arguments{"info", "--json"};
  for (const auto& file : files) arguments.push_back(file.string());
  const auto run = Korvane(arguments, dir);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto json = nlohmann::json::parse(run.Out);
  ASSERT_EQ(json.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& entry = json[i];
    const auto expected = LibraryInfo(files[i]);
    EXPECT_EQ(entry["file"], files[i].string());
    EXPECT_EQ(entry["format"], expected.Format) << files[i];
    EXPECT_EQ(entry["width"], expected.Width) << files[i];
    EXPECT_EQ(entry["height"], expected.Height) << files[i];
    if (expected.BitDepth == 0)
      EXPECT_TRUE(entry["bit_depth"].is_null()) << files[i];
    else
      EXPECT_EQ(entry["bit_depth"], expected.BitDepth) << files[i];
  }
  EXPECT_EQ(json[0]["format_name"], "Portable Network Graphics");
  EXPECT_EQ(json[2]["format_name"], "RAW camera image");

  const auto text = Korvane({"info", Corpus(RgbaPng).string(), Corpus(TinyRaw).string()}, dir);
  EXPECT_EQ(text.Status, 0);
  EXPECT_EQ(Lines(text.Out), (std::vector<std::string>{
                                Corpus(RgbaPng).string() + ": Portable Network Graphics, 256x256, 32 bits per pixel",
                                Corpus(TinyRaw).string() + ": RAW camera image, 32x32, bit depth unknown"}));
}

// What only the imaging component reads has format -1 and no format name of
// its own: the tool names the container the imaging component saw.
TEST(CliInfo, ContainerNamedWhereThereIsNoFormatCode) {
  ScratchDir dir;
  const struct {
    fs::path file;
    const char* container;
  } cases[] = {{testing_support::Fixture("card.heic"), "HEIF"},
               {testing_support::Fixture("card.avif"), "HEIF"},
               {testing_support::Fixture("card.jxl"), "JPEG XL"},
               {testing_support::Fixture("card-boxed.jxl"), "JPEG XL"}};
  std::vector<std::string> arguments{"info", "--json"};
  for (const auto& c : cases) arguments.push_back(c.file.string());
  arguments.push_back(Corpus(Jpeg).string());
  const auto run = Korvane(arguments, dir);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto json = nlohmann::json::parse(run.Out);
  ASSERT_EQ(json.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(json[i]["format"], -1);
    EXPECT_EQ(json[i]["format_name"], "Unknown picture format");
    EXPECT_EQ(json[i]["container"], cases[i].container);
    EXPECT_EQ(json[i]["width"], 16);
  }
  EXPECT_FALSE(json.back().contains("container"));  // a format code says it all

  const auto text = Korvane({"info", cases[0].file.string(), cases[2].file.string()}, dir);
  EXPECT_EQ(text.Status, 0);
  EXPECT_EQ(Lines(text.Out),
            (std::vector<std::string>{
                cases[0].file.string() + ": Unknown picture format (HEIF), 16x12, 24 bits per pixel",
                cases[2].file.string() + ": Unknown picture format (JPEG XL), 16x12, 24 bits per pixel"}));
}

TEST(CliInfo, FailedFilesAreReportedAndTheRestPrinted) {
  ScratchDir dir;
  testing_support::WriteFile(dir / "notes.txt", "not an image\n", 13);
  const auto missing = (dir / "missing.png").string(), notes = (dir / "notes.txt").string();
  const auto run = Korvane({"info", "--json", missing, Corpus(Jpeg).string(), notes, dir.path().string()}, dir);
  EXPECT_EQ(run.Status, 1);
  const auto json = nlohmann::json::parse(run.Out);
  ASSERT_EQ(json.size(), 4u);
  EXPECT_EQ(json[0]["error"], "No such file or directory");
  EXPECT_EQ(json[1]["width"], 480);
  EXPECT_TRUE(json[2].contains("error"));
  EXPECT_EQ(json[3]["error"], "is a directory");
  const auto errors = Lines(run.Err);
  ASSERT_EQ(errors.size(), 3u) << run.Err;
  EXPECT_EQ(errors[0], "korvane: " + missing + ": No such file or directory");
  EXPECT_TRUE(errors[1].starts_with("korvane: " + notes + ": ")) << errors[1];
}

TEST(CliConvert, OutputDecodesWithTheRequestedSizeAndFormat) {
  ScratchDir dir;
  const struct {
    const char* source;
    const char* target;
    std::vector<std::string> options;
    int32_t format;
    std::pair<int, int> size;
    int32_t bitDepth;  // 0: not checked
  } cases[] = {
      {RgbaPng, "a.jpg", {"--size", "100x50"}, 2, {50, 50}, 24},
      {RgbaPng, "b.png", {"--size", "40x30", "--no-keep-aspect", "--filter", "box"}, 13, {40, 30}, 32},
      {RgbaPng, "c.png", {"--depth", "24"}, 13, {256, 256}, 24},
      {RgbaPng, "d.bin", {"--format", "tiff"}, 18, {256, 256}, 32},
      {Jpeg, "e.bmp", {"--size", "240x240"}, 0, {240, 180}, 24},
      {Jpeg, "f.png", {"--size", "960x960"}, 13, {480, 360}, 0},
      {Jpeg, "g.png", {"--size", "960x960", "--enlarge"}, 13, {960, 720}, 0},
      {"gif/giflib-porsche.gif", "h.webp", {}, 35, {320, 200}, 0},
      // FreeImage leaves camera RAW files to LibRaw: these go through the
      // whole load chain.
      {TinyRaw, "i.jpg", {"--size", "16x16"}, 2, {16, 16}, 24},
      {TinyRaw, "j.png", {}, 13, {32, 32}, 0},
  };
  for (const auto& c : cases) {
    const auto target = dir / c.target;
    std::vector<std::string> arguments{"convert", Corpus(c.source).string(), target.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto run = Korvane(arguments, dir);
    ASSERT_EQ(run.Status, 0) << c.target << ": " << run.Err;
    EXPECT_TRUE(run.Err.empty()) << run.Err;
    const auto info = LibraryInfo(target);
    EXPECT_EQ(info.Format, c.format) << c.target;
    EXPECT_EQ(DecodedSize(target), c.size) << c.target;
    if (c.bitDepth != 0) {
      EXPECT_EQ(info.BitDepth, c.bitDepth) << c.target;
    }
  }
  // Only the outputs: no temporary file stays behind.
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.jpg", "b.png", "c.png", "d.bin", "e.bmp", "f.png",
                                                           "g.png", "h.webp", "i.jpg", "j.png"}));
}

TEST(CliConvert, AFailureLeavesTheDestinationAsItWas) {
  ScratchDir dir;
  testing_support::WriteFile(dir / "notes.txt", "not an image\n", 13);
  testing_support::WriteFile(dir / "kept.png", "previous", 8);
  const auto kept = (dir / "kept.png").string();
  const struct {
    std::vector<std::string> arguments;
    std::string failedFile;
  } cases[] = {
      {{"convert", (dir / "missing.png").string(), kept}, (dir / "missing.png").string()},
      {{"convert", (dir / "notes.txt").string(), kept}, (dir / "notes.txt").string()},
      {{"convert", Corpus(RgbaPng).string(), (dir / "x.nosuch").string()}, (dir / "x.nosuch").string()},
      // No encoder for Kodak PhotoCD.
      {{"convert", Corpus(RgbaPng).string(), kept, "--format", "pcd"}, kept},
      {{"convert", Corpus(RgbaPng).string(), (dir / "no-folder" / "x.png").string()},
       (dir / "no-folder" / "x.png").string()},
  };
  for (const auto& c : cases) {
    const auto run = Korvane(c.arguments, dir);
    EXPECT_EQ(run.Status, 1) << c.failedFile;
    const auto errors = Lines(run.Err);
    ASSERT_EQ(errors.size(), 1u) << run.Err;
    EXPECT_TRUE(errors[0].starts_with("korvane: " + c.failedFile + ": ")) << errors[0];
    EXPECT_EQ(Text(kept), "previous");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"kept.png", "notes.txt"}));
  }
}

TEST(CliThumbnail, GoodFilesWrittenBadOnesListed) {
  ScratchDir dir;
  const auto input = dir / "in";
  fs::create_directories(input);
  for (const char* file : {RgbaPng, Jpeg, TinyRaw, "gif/giflib-porsche.gif", "raw/canon_550d_linear_colorchart.dng"})
    fs::copy_file(Corpus(file), input / fs::path(file).filename());
  testing_support::WriteFile(input / "notes.txt", "not an image\n", 13);
  testing_support::WriteFile(input / "empty.jpg", "", 0);
  const auto truncated = testing_support::ReadFile(Corpus(RgbaPng));
  testing_support::WriteFile(input / "cut.png", truncated.data(), 60);
  const auto missing = (dir / "missing.png").string();
  const auto output = dir / "out" / "thumbs";

  const auto run =
      Korvane({"thumbnail", "-s", "64x48", "-o", output.string(), "-j", "3", input.string(), missing}, dir);
  EXPECT_EQ(run.Status, 1);

  const struct {
    const char* name;
    std::pair<int, int> size;
  } written[] = {{"canon_550d_linear_colorchart.png", {64, 43}},
                 {"czkawka_test_raw_tiny.png", {32, 32}},
                 {"giflib-porsche.png", {64, 40}},
                 {"libpng-rgb-alpha-8-sRGB.png", {48, 48}},
                 {"pillow-flower.png", {64, 48}}};
  std::vector<std::string> names;
  for (const auto& w : written) {
    names.push_back(w.name);
    EXPECT_EQ(LibraryInfo(output / w.name).Format, 13) << w.name;
    EXPECT_EQ(DecodedSize(output / w.name), w.size) << w.name;
  }
  EXPECT_EQ(Listing(output), names);

  // Each failure once, in the order given, then the summary.
  const auto errors = Lines(run.Err);
  ASSERT_EQ(errors.size(), 4u) << run.Err;
  EXPECT_TRUE(errors[0].starts_with("korvane: " + (input / "cut.png").string() + ": ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("korvane: " + (input / "empty.jpg").string() + ": ")) << errors[1];
  EXPECT_TRUE(errors[2].starts_with("korvane: " + (input / "notes.txt").string() + ": ")) << errors[2];
  EXPECT_EQ(errors[3], "korvane: " + missing + ": No such file or directory");
  EXPECT_EQ(run.Out, "thumbnail: 5 of 9 written to " + output.string() + ", 4 failed\n");
}

TEST(CliThumbnail, FormatAndNameClashes) {
  ScratchDir dir;
  fs::copy_file(Corpus(Jpeg), dir / "photo.jpg");
  fs::copy_file(Corpus(RgbaPng), dir / "photo.png");
  // Written into the folder it reads from, a thumbnail must not replace its
  // source, nor two sources of one name share a thumbnail.
  const auto run = Korvane({"thumbnail", "--format", "jpeg", "-o", dir.path().string(), (dir / "photo.jpg").string(),
                            (dir / "photo.png").string()},
                           dir);
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"photo.jpg", "photo.png"}));
  EXPECT_EQ(testing_support::ReadFile(dir / "photo.jpg"), testing_support::ReadFile(Corpus(Jpeg)));
  EXPECT_EQ(Lines(run.Err).size(), 2u) << run.Err;

  const auto output = dir / "out";
  const auto good =
      Korvane({"thumbnail", "--format", "jpeg", "-o", output.string(), (dir / "photo.png").string()}, dir);
  EXPECT_EQ(good.Status, 0) << good.Err;
  EXPECT_EQ(LibraryInfo(output / "photo.jpg").Format, 2);
  EXPECT_EQ(good.Out, "thumbnail: 1 of 1 written to " + output.string() + "\n");
}

}  // namespace
