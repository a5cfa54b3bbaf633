// The korvane tool as a user runs it: its output and exit status, and the
// files it writes read back through the library.
#include <gtest/gtest.h>

#include <spawn.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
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
using testing_support::FileSizeLimit;
using testing_support::Listing;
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

// Runs the tool with the arguments, its output streams caught in files and,
// when given, the input written into its standard input through a pipe.
TRun Korvane(const std::vector<std::string>& arguments, const ScratchDir& dir,
             const std::vector<unsigned char>* input = nullptr) {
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
  int pipe[2] = {-1, -1};
  if (input != nullptr) {
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
  }
  pid_t pid = 0;
  TRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    if (input != nullptr) {
      ::close(pipe[0]);
      // The tool reads all of its input before it writes: no deadlock.
      for (size_t done = 0; done < input->size();) {
        const ssize_t wrote = ::write(pipe[1], input->data() + done, input->size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
      ::close(pipe[1]);
    }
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

// A decoded picture's pixels, rows from the top, four bytes each (blue,
// green, red, and alpha where the bitmap has one), read through GDI.
struct TPixels {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Data;
  const uint8_t* At(int x, int y) const { return &Data[(static_cast<size_t>(y) * Width + x) * 4]; }
};

TPixels DecodedPixels(const fs::path& file) {
  TPixels pixels;
  HBITMAP bitmap = KVN_LoadImage(U16(file).c_str());
  BITMAP description{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof description, &description) == 0) return pixels;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = description.bmWidth;
  info.bmiHeader.biHeight = -std::abs(description.bmHeight);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<uint8_t> data(static_cast<size_t>(description.bmWidth) * std::abs(description.bmHeight) * 4);
  HDC dc = GetDC(nullptr);
  if (GetDIBits(dc, bitmap, 0, std::abs(description.bmHeight), data.data(), &info, DIB_RGB_COLORS) ==
      std::abs(description.bmHeight)) {
    pixels = {description.bmWidth, std::abs(description.bmHeight), std::move(data)};
  }
  ReleaseDC(nullptr, dc);
  DeleteObject(bitmap);
  return pixels;
}

// TMPDIR for the programs started while it lives.
class TTemporaryFolder {
 public:
  explicit TTemporaryFolder(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) FOld = old;
    fs::create_directories(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TTemporaryFolder() {
    if (FOld)
      ::setenv("TMPDIR", FOld->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TTemporaryFolder(const TTemporaryFolder&) = delete;
  TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

 private:
  std::optional<std::string> FOld;
};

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
      {"convert", "a.png", "-"},  // the standard output needs --format
      {"convert", "a.png", "b.jpg", "--quality", "0"},
      {"convert", "a.png", "b.jpg", "--quality", "101"},
      {"convert", "a.png", "b.png", "--quality", "50"},
      {"convert", "a.png", "b.jpg", "--compression", "5"},
      {"convert", "a.png", "b.png", "--compression", "10"},
      {"convert", "a.png", "b.jpg", "--background", "nosuch"},
      {"convert", "a.png", "b.jpg", "--background", "#12345"},
      {"thumbnail", "-s", "0", "a.png"},
      {"thumbnail", "-s", "x", "a.png"},
      {"thumbnail", "-s", "12x12x", "a.png"},
      {"thumbnail", "-s", "128<", "a.png"},
      {"thumbnail", "-o", "t/%s.nosuch", "a.png"},
  };
  for (const auto& arguments : cases) {
    const auto run = Korvane(arguments, dir);
    EXPECT_EQ(run.Status, 2) << testing::PrintToString(arguments);
    EXPECT_FALSE(run.Err.empty());
  }
}

TEST(CliHelp, VersionAndUnknownSubcommand) {
  ScratchDir dir;
  const auto version = Korvane({"--version"}, dir);
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, std::string("korvane ") + KORVANE_VERSION + "\n");
  const auto unknown = Korvane({"inf", "x.png"}, dir);
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_TRUE(unknown.Err.starts_with("korvane: unknown subcommand 'inf'")) << unknown.Err;
  EXPECT_TRUE(unknown.Out.empty());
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
    EXPECT_EQ(entry["format_code"], expected.Format) << files[i];
    EXPECT_EQ(entry["width"], expected.Width) << files[i];
    EXPECT_EQ(entry["height"], expected.Height) << files[i];
    if (expected.BitDepth == 0)
      EXPECT_TRUE(entry["bit_depth"].is_null()) << files[i];
    else
      EXPECT_EQ(entry["bit_depth"], expected.BitDepth) << files[i];
  }
  EXPECT_EQ(json[0]["format_name"], "Portable Network Graphics");
  EXPECT_EQ(json[2]["format_name"], "RAW camera image");
  const std::pair<const char*, const char*> names[] = {{"PNG", "image/png"}, {"JPEG", "image/jpeg"},
                                                       {"RAW", "image/x-dcraw"}, {"GIF", "image/gif"},
                                                       {"PNG", "image/png"}, {"TIFF", "image/tiff"}};
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(json[i]["format"], names[i].first) << files[i];
    EXPECT_EQ(json[i]["mime"], names[i].second) << files[i];
  }

  const auto text = Korvane({"info", Corpus(RgbaPng).string(), Corpus(TinyRaw).string()}, dir);
  EXPECT_EQ(text.Status, 0);
  EXPECT_EQ(Lines(text.Out), (std::vector<std::string>{
                                Corpus(RgbaPng).string() + ": Portable Network Graphics, 256x256, 32 bits per pixel",
                                Corpus(TinyRaw).string() + ": RAW camera image, 32x32, bit depth unknown, orientation 1, "
                                                           "camera TestCamera, 16-bit sensor data"}));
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
    EXPECT_EQ(json[i]["format_code"], -1);
    EXPECT_TRUE(json[i]["format"].is_null());
    EXPECT_TRUE(json[i]["mime"].is_null());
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
  // In JSON the failures are in the array; the error stream only sums up.
  EXPECT_EQ(run.Err, "korvane: 3 of 4 files could not be read (see their \"error\" entries)\n");

  const auto text = Korvane({"info", missing, Corpus(Jpeg).string(), notes}, dir);
  EXPECT_EQ(text.Status, 1);
  EXPECT_EQ(Lines(text.Out).size(), 1u);
  const auto errors = Lines(text.Err);
  ASSERT_EQ(errors.size(), 2u) << text.Err;
  EXPECT_EQ(errors[0], "korvane: " + missing + ": No such file or directory");
  EXPECT_TRUE(errors[1].starts_with("korvane: " + notes + ": ")) << errors[1];
}

// "-" and /dev/stdin read the standard input, a pipe here: the library reads
// regular files only, so the tool reads it whole first.
TEST(CliInfo, StandardInput) {
  ScratchDir dir;
  const auto jpeg = testing_support::ReadFile(Corpus(Jpeg));
  for (const char* name : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    const auto run = Korvane({"info", "--json", name, Corpus(RgbaPng).string()}, dir, &jpeg);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto json = nlohmann::json::parse(run.Out);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["file"], name);
    EXPECT_EQ(json[0]["format"], "JPEG");
    EXPECT_EQ(json[0]["width"], 480);
    EXPECT_EQ(json[1]["format"], "PNG");
  }
  const std::vector<unsigned char> text{'h', 'i', '\n'}, none;
  for (const auto* input : {&text, &none}) {
    const auto run = Korvane({"info", "-"}, dir, input);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "korvane: -: not a recognised image, or damaged\n");
  }
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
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

TEST(CliConvert, FullDiskKeepsTheOldFile) {
  // The converted file, truncated by the full disk, replaced the good one,
  // and the tool said nothing.
  ScratchDir dir;
  std::vector<std::string> names;
  for (const char* name : {"keep.gif", "keep.png", "keep.tga", "keep.tif"}) {
    fs::copy_file(Corpus(RgbaPng), dir / name);
    names.emplace_back(name);
  }
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    TRun run;
    {
      const FileSizeLimit full(4096);
      run = Korvane({"convert", Corpus(Jpeg).string(), (dir / name).string()}, dir);
    }
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Err.starts_with("korvane: " + (dir / name).string() + ": ")) << run.Err;
    EXPECT_EQ(testing_support::ReadFile(dir / name), testing_support::ReadFile(Corpus(RgbaPng)));
  }
  EXPECT_EQ(Listing(dir.path()), names);
}

TEST(CliConvert, ReplacingKeepsModeAndLinks) {
  // The tool's output, renamed over the destination, made a private file
  // readable to all, replaced a symbolic link by a file and parted hard links.
  ScratchDir dir;
  fs::create_directories(dir / "pictures");
  testing_support::WriteFile(dir / "private.png", "old", 3);
  ASSERT_EQ(::chmod((dir / "private.png").c_str(), 0600), 0);
  testing_support::WriteFile(dir / "pictures" / "target.png", "old", 3);
  fs::create_symlink("pictures/target.png", dir / "link.png");
  testing_support::WriteFile(dir / "first.png", "old", 3);
  fs::create_hard_link(dir / "first.png", dir / "second.png");
  // What a killed run left: removed by the next write into the folder.
  testing_support::WriteFile(dir / ".x.png.korvane-0badf00d.tmp", "x", 1);
  fs::last_write_time(dir / ".x.png.korvane-0badf00d.tmp", fs::file_time_type::clock::now() - std::chrono::hours(2));

  for (const char* name : {"private.png", "link.png", "first.png"}) {
    const auto run = Korvane({"convert", Corpus(Jpeg).string(), (dir / name).string(), "--size", "48x48"}, dir);
    ASSERT_EQ(run.Status, 0) << name << ": " << run.Err;
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir / "private.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(DecodedSize(dir / "private.png"), std::make_pair(48, 36));
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(DecodedSize(dir / "pictures" / "target.png"), std::make_pair(48, 36));
  EXPECT_EQ(fs::hard_link_count(dir / "second.png"), 2u);
  EXPECT_EQ(DecodedSize(dir / "second.png"), std::make_pair(48, 36));
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"first.png", "link.png", "pictures", "private.png", "second.png"}));
}

// Alpha written to a format without it turned black: the picture now goes
// over the background colour, white unless --background names another.
TEST(CliConvert, AlphaGoesOverTheBackground) {
  ScratchDir dir;
  const auto source = Corpus("png/pngsuite/basn6a08.png");  // 32x32, alpha from 0 to 255
  const TPixels original = DecodedPixels(source);
  ASSERT_EQ(original.Data.size(), 32u * 32u * 4u);
  const struct {
    std::vector<std::string> options;
    uint8_t blue, green, red;
  } cases[] = {{{}, 255, 255, 255}, {{"--background", "#00ff00"}, 0, 255, 0}, {{"--background", "Black"}, 0, 0, 0},
               {{"--background", "3366cc", "--size", "32x32"}, 0xcc, 0x66, 0x33}};
  int number = 0;
  for (const auto& c : cases) {
    const auto target = dir / ("flat" + std::to_string(++number) + ".bmp");
    SCOPED_TRACE(target);
    std::vector<std::string> arguments{"convert", source.string(), target.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto run = Korvane(arguments, dir);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(LibraryInfo(target).BitDepth, 24);
    const TPixels flat = DecodedPixels(target);
    ASSERT_EQ(flat.Width, 32);
    ASSERT_EQ(flat.Height, 32);
    ASSERT_EQ(flat.Data.size(), 32u * 32u * 4u);
    const uint8_t background[3] = {c.blue, c.green, c.red};
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint8_t* in = original.At(x, y);
        const uint8_t* out = flat.At(x, y);
        for (int k = 0; k < 3; ++k) {
          const int expected = (in[k] * in[3] + background[k] * (255 - in[3]) + 127) / 255;
          if (std::abs(out[k] - expected) > 1) ++wrong;
        }
      }
    EXPECT_EQ(wrong, 0);
  }
  // Formats that keep alpha keep it.
  const auto run = Korvane({"convert", source.string(), (dir / "kept.png").string(), "--background", "red"}, dir);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(DecodedPixels(dir / "kept.png").Data, original.Data);

  // A fourth byte that is zero throughout is no alpha: the picture stays.
  const auto padded = Corpus("other/bmp/bmpsuite-g32bf.bmp");
  const auto paddedRun = Korvane({"convert", padded.string(), (dir / "padded.jpg").string(), "--background",
                                  "red", "--quality", "100"},
                                 dir);
  ASSERT_EQ(paddedRun.Status, 0) << paddedRun.Err;
  const TPixels in = DecodedPixels(padded), out = DecodedPixels(dir / "padded.jpg");
  ASSERT_FALSE(in.Data.empty());
  ASSERT_EQ(out.Width, in.Width);
  ASSERT_EQ(out.Height, in.Height);
  long difference = 0;
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x)
      for (int k = 0; k < 3; ++k) difference += std::abs(in.At(x, y)[k] - out.At(x, y)[k]);
  EXPECT_LT(difference / (in.Width * in.Height * 3), 8);
}

// The settings reach the encoders: a lower JPEG or WebP quality gives a
// smaller file, PNG level 0 stores the pixels uncompressed; every file
// decodes.
TEST(CliConvert, QualityAndCompressionReachTheEncoder) {
  ScratchDir dir;
  const auto source = Corpus(Jpeg);  // 480x360
  auto convert = [&](const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"convert", source.string(), (dir / name).string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto run = Korvane(arguments, dir);
    EXPECT_EQ(run.Status, 0) << name << ": " << run.Err;
    EXPECT_EQ(DecodedSize(dir / name), std::make_pair(480, 360)) << name;
    return fs::file_size(dir / name);
  };
  for (const char* extension : {".jpg", ".webp"}) {
    SCOPED_TRACE(extension);
    const auto low = convert(std::string("low") + extension, {"--quality", "5"});
    const auto high = convert(std::string("high") + extension, {"--quality", "95"});
    EXPECT_LT(low * 3, high);
  }
  const auto stored = convert("stored.png", {"--compression", "0"});
  const auto smallest = convert("smallest.png", {"--compression", "9"});
  EXPECT_GT(stored, 480u * 360u * 3u);
  EXPECT_LT(smallest * 2, stored);
  EXPECT_EQ(DecodedPixels(dir / "stored.png").Data, DecodedPixels(dir / "smallest.png").Data);
}

// "-" reads the standard input and writes the standard output; the output
// holds the whole file or nothing, and no temporary file stays behind.
TEST(CliConvert, StandardInputAndOutput) {
  ScratchDir dir;
  const TTemporaryFolder temporary(dir / "tmp");
  const auto jpeg = testing_support::ReadFile(Corpus(Jpeg));
  const auto fromInput = Korvane({"convert", "-", (dir / "in.png").string()}, dir, &jpeg);
  ASSERT_EQ(fromInput.Status, 0) << fromInput.Err;
  EXPECT_EQ(LibraryInfo(dir / "in.png").Format, 13);
  EXPECT_EQ(DecodedSize(dir / "in.png"), std::make_pair(480, 360));

  const auto toOutput = Korvane({"convert", Corpus(Jpeg).string(), "-", "--format", "png"}, dir);
  ASSERT_EQ(toOutput.Status, 0) << toOutput.Err;
  EXPECT_TRUE(toOutput.Err.empty()) << toOutput.Err;
  testing_support::WriteFile(dir / "out.png", toOutput.Out.data(), toOutput.Out.size());
  EXPECT_EQ(DecodedSize(dir / "out.png"), std::make_pair(480, 360));

  const auto both = Korvane({"convert", "-", "-", "--format", "bmp", "--size", "48x48"}, dir, &jpeg);
  ASSERT_EQ(both.Status, 0) << both.Err;
  testing_support::WriteFile(dir / "both.bmp", both.Out.data(), both.Out.size());
  EXPECT_EQ(LibraryInfo(dir / "both.bmp").Format, 0);
  EXPECT_EQ(DecodedSize(dir / "both.bmp"), std::make_pair(48, 36));

  // Failures write nothing to the standard output.
  testing_support::WriteFile(dir / "notes.txt", "not an image\n", 13);
  const std::vector<unsigned char> text{'h', 'i', '\n'};
  const struct {
    std::vector<std::string> arguments;
    const std::vector<unsigned char>* input;
    std::string failedFile;
  } failures[] = {
      {{"convert", (dir / "notes.txt").string(), "-", "--format", "png"}, nullptr, (dir / "notes.txt").string()},
      {{"convert", "-", "-", "--format", "png"}, &text, "-"},
      {{"convert", Corpus(Jpeg).string(), "-", "--format", "pcd"}, nullptr, "-"},  // no encoder
  };
  for (const auto& f : failures) {
    const auto run = Korvane(f.arguments, dir, f.input);
    EXPECT_EQ(run.Status, 1) << f.failedFile;
    EXPECT_TRUE(run.Out.empty());
    EXPECT_TRUE(run.Err.starts_with("korvane: " + f.failedFile + ": ")) << run.Err;
    EXPECT_EQ(Lines(run.Err).size(), 1u) << run.Err;
  }
  EXPECT_EQ(Listing(dir / "tmp"), std::vector<std::string>{});
}

TEST(CliFiles, NamesThatAreNoFilesAreRefused) {
  // A FIFO as output was replaced by a file; as input it is refused at once.
  ScratchDir dir;
  const auto pipe = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto convert = Korvane({"convert", Corpus(Jpeg).string(), pipe.string()}, dir);
  EXPECT_EQ(convert.Status, 1);
  EXPECT_EQ(convert.Err, "korvane: " + pipe.string() + ": not a regular file\n");
  EXPECT_TRUE(fs::is_fifo(pipe));

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"info", pipe.string()},
        std::vector<std::string>{"convert", pipe.string(), (dir / "out.png").string()},
        std::vector<std::string>{"thumbnail", "-o", (dir / "thumbs").string(), pipe.string()}}) {
    const auto run = Korvane(arguments, dir);
    EXPECT_EQ(run.Status, 1) << arguments[0];
    EXPECT_EQ(run.Err, "korvane: " + pipe.string() + ": not a regular file\n") << arguments[0];
  }
  // A thumbnail whose name is taken by a FIFO.
  ASSERT_EQ(::mkfifo((dir / "thumbs" / "photo.png").c_str(), 0644), 0);
  fs::copy_file(Corpus(Jpeg), dir / "photo.jpg");
  const auto run = Korvane({"thumbnail", "-o", (dir / "thumbs").string(), (dir / "photo.jpg").string()}, dir);
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(fs::is_fifo(dir / "thumbs" / "photo.png"));
  EXPECT_FALSE(fs::exists(dir / "out.png"));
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

  // Each failure once, in the order given, then the summary. In a folder, a
  // file that is no picture by name or content is skipped and counted; one
  // named a picture is a failure.
  const auto errors = Lines(run.Err);
  ASSERT_EQ(errors.size(), 3u) << run.Err;
  EXPECT_TRUE(errors[0].starts_with("korvane: " + (input / "cut.png").string() + ": ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("korvane: " + (input / "empty.jpg").string() + ": ")) << errors[1];
  EXPECT_EQ(errors[2], "korvane: " + missing + ": No such file or directory");
  EXPECT_EQ(run.Out,
            "thumbnail: 5 of 8 written to " + output.string() + ", 3 failed; 1 file skipped (not a picture)\n");

  // Named on the command line, a file that is no picture is a failure.
  const auto named = Korvane({"thumbnail", "-o", output.string(), (input / "notes.txt").string()}, dir);
  EXPECT_EQ(named.Status, 1);
  EXPECT_TRUE(named.Err.starts_with("korvane: " + (input / "notes.txt").string() + ": ")) << named.Err;
  EXPECT_EQ(named.Out, "thumbnail: 0 of 1 written to " + output.string() + ", 1 failed\n");
}

TEST(CliThumbnail, SizeForms) {
  ScratchDir dir;
  const struct {
    const char* size;
    std::pair<int, int> expected;  // from 480x360
  } cases[] = {
      {"128", {128, 96}},      {"128x", {128, 96}},     {"x90", {120, 90}},       {"100x100>", {100, 75}},
      {"200X50", {67, 50}},    {"x1000", {480, 360}},   {"960", {480, 360}},  // never enlarged
      {"960x960>", {480, 360}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto output = dir / "out";
    const auto run = Korvane({"thumbnail", "-s", c.size, "-o", output.string(), Corpus(Jpeg).string()}, dir);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(DecodedSize(output / "pillow-flower.png"), c.expected);
    fs::remove_all(output);
  }
}

// -r goes into subfolders (mirrored in the output); a name pattern names the
// thumbnails and its extension picks the format; names that would clash
// get the source's extension as well.
TEST(CliThumbnail, SubfoldersPatternsAndClashes) {
  ScratchDir dir;
  const auto input = dir / "in";
  fs::create_directories(input / "sub" / "deeper");
  fs::copy_file(Corpus(Jpeg), input / "a.jpg");
  fs::copy_file(Corpus(RgbaPng), input / "a.png");
  fs::copy_file(Corpus("gif/giflib-porsche.gif"), input / "sub" / "b.gif");
  fs::copy_file(Corpus(Jpeg), input / "sub" / "deeper" / "c.jpg");
  // A file that is no picture sorts before a.png: it must not take its name.
  testing_support::WriteFile(input / "a.doc", "not an image\n", 13);

  const auto flat = Korvane({"thumbnail", "-s", "32", "-o", (dir / "flat").string(), input.string()}, dir);
  EXPECT_EQ(flat.Status, 0) << flat.Err;
  EXPECT_EQ(Listing(dir / "flat"), (std::vector<std::string>{"a.png", "a.png.png"}));
  EXPECT_EQ(DecodedSize(dir / "flat" / "a.png"), std::make_pair(32, 24));  // from the JPEG
  EXPECT_EQ(DecodedSize(dir / "flat" / "a.png.png"), std::make_pair(32, 32));
  EXPECT_EQ(flat.Out, "thumbnail: 2 of 2 written to " + (dir / "flat").string() + "; 1 file skipped (not a picture)\n");

  const auto pattern = dir / "thumbs" / "%s_tn.jpg";
  const auto deep = Korvane({"thumbnail", "-r", "-s", "32", "-o", pattern.string(), input.string()}, dir);
  EXPECT_EQ(deep.Status, 0) << deep.Err;
  EXPECT_EQ(Listing(dir / "thumbs"), (std::vector<std::string>{"a_tn.jpg", "a_tn.png.jpg", "sub"}));
  EXPECT_EQ(Listing(dir / "thumbs" / "sub"), (std::vector<std::string>{"b_tn.jpg", "deeper"}));
  EXPECT_EQ(Listing(dir / "thumbs" / "sub" / "deeper"), (std::vector<std::string>{"c_tn.jpg"}));
  for (const auto& file : {dir / "thumbs" / "a_tn.png.jpg", dir / "thumbs" / "sub" / "b_tn.jpg"})
    EXPECT_EQ(LibraryInfo(file).Format, 2) << file;
  EXPECT_EQ(deep.Out,
            "thumbnail: 4 of 4 written to " + (dir / "thumbs").string() + "; 1 file skipped (not a picture)\n");

  // --format wins over the pattern's extension.
  const auto named = Korvane({"thumbnail", "--format", "bmp", "-o", (dir / "named" / "%s.thumb").string(),
                              (input / "sub" / "b.gif").string()},
                             dir);
  EXPECT_EQ(named.Status, 0) << named.Err;
  EXPECT_EQ(LibraryInfo(dir / "named" / "b.thumb").Format, 0);
}

// The progress display is drawn only on a terminal, and there within its
// width, with the rate, the time left and the current file where they fit.
TEST(CliThumbnail, ProgressFitsTheTerminal) {
  ScratchDir dir;
  const auto input = dir / "in";
  fs::create_directories(input);
  for (int i = 1; i <= 4; ++i) fs::copy_file(Corpus(Jpeg), input / ("picture-" + std::to_string(i) + ".jpg"));
  for (const unsigned short columns : {24, 200}) {
    SCOPED_TRACE(columns);
    int terminal = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Standard output away from the terminal: only the progress is drawn there.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(KORVANE_TOOL, KORVANE_TOOL, "thumbnail", "-j", "1", "-s", "16", "-o", (dir / "out").c_str(),
              input.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(got));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // Each redraw starts at the line's start and ends by clearing its rest.
    std::vector<std::string> drawn;
    for (size_t start = 0; (start = shown.find('\r', start)) != std::string::npos;) {
      const size_t end = shown.find("\033[K", start);
      ASSERT_NE(end, std::string::npos) << shown;
      drawn.push_back(shown.substr(start + 1, end - start - 1));
      start = end;
    }
    ASSERT_GE(drawn.size(), 5u) << shown;
    for (const auto& line : drawn) EXPECT_LT(line.size(), columns) << line;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    if (columns == 200) {
      const auto& late = drawn[drawn.size() - 2];
      EXPECT_NE(late.find("/s"), std::string::npos) << late;
      EXPECT_NE(late.find("left"), std::string::npos) << late;
      EXPECT_NE(late.find("picture-4.jpg"), std::string::npos) << late;
    }
  }
}

TEST(CliThumbnail, FullDiskWritesNothing) {
  // All eight thumbnails, truncated by the full disk, were reported written.
  ScratchDir dir;
  const auto input = dir / "in", output = dir / "out";
  fs::create_directories(input);
  fs::create_directories(output);
  for (int i = 1; i <= 8; ++i) fs::copy_file(Corpus(Jpeg), input / ("p" + std::to_string(i) + ".jpg"));
  testing_support::WriteFile(output / "p1.png", "previous", 8);
  TRun run;
  {
    const FileSizeLimit full(4096);
    run = Korvane({"thumbnail", "-j", "3", "-o", output.string(), input.string()}, dir);
  }
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "thumbnail: 0 of 8 written to " + output.string() + ", 8 failed\n");
  EXPECT_EQ(Lines(run.Err).size(), 8u) << run.Err;
  EXPECT_EQ(Listing(output), std::vector<std::string>{"p1.png"});
  EXPECT_EQ(testing_support::ReadFile(output / "p1.png").size(), 8u);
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
