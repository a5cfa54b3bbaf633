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
#include <csignal>
#include <map>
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

// KVN_ImageInfoEx's record for a file.
TImageInfoEx LibraryDetails(const fs::path& file) {
  TImageInfoEx info{};
  info.Size = sizeof info;
  EXPECT_EQ(KVN_ImageInfoEx(U16(file).c_str(), &info), -1) << file;
  return info;
}

std::string Utf8(const WCHAR* text) {
  std::string utf8;
  for (; *text != 0; ++text) utf8 += static_cast<char>(*text);  // the corpus' descriptions are ASCII
  return utf8;
}

// The mean difference per colour sample of two pictures of one size.
double MeanDifference(const TPixels& a, const TPixels& b) {
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.Height, b.Height);
  if (a.Data.size() != b.Data.size() || a.Data.empty()) return 255;
  long sum = 0;
  for (size_t i = 0; i < a.Data.size(); ++i)
    if (i % 4 != 3) sum += std::abs(a.Data[i] - b.Data[i]);
  return static_cast<double>(sum) / (static_cast<double>(a.Data.size()) * 3 / 4);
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

// An environment variable for the programs started while it lives.
class TEnvironmentVariable {
 public:
  TEnvironmentVariable(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~TEnvironmentVariable() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }
  TEnvironmentVariable(const TEnvironmentVariable&) = delete;
  TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

 private:
  const char* FName;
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
      {"info", "--timeout", "0", "a.png"},
      {"thumbnail", "--memory-limit", "lots", "a.png"},
      {"convert", "a.png", "b.png", "--max-pixels", "0"},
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

// Help listed 37 formats, 19 of which could not be written even for an
// ordinary JPEG: each format listed now takes one.
TEST(CliHelp, FormatsListedCanBeWritten) {
  ScratchDir dir;
  const auto help = Korvane({"convert", "--help"}, dir);
  ASSERT_EQ(help.Status, 0);
  const std::string lead = "Format to write (default: from DST's extension): ";
  const auto start = help.Out.find(lead);
  ASSERT_NE(start, std::string::npos) << help.Out;
  std::vector<std::string> names;
  std::istringstream list(help.Out.substr(start + lead.size(), help.Out.find('\n', start) - start - lead.size()));
  for (std::string name; std::getline(list >> std::ws, name, ',');) names.push_back(name);
  EXPECT_GE(names.size(), 10u);
  EXPECT_EQ(std::ranges::count(names, "pcd"), 0);
  EXPECT_EQ(std::ranges::count(names, "png"), 1);
  EXPECT_EQ(std::ranges::count(names, "jxr"), 0);  // FreeImage's encoder fails on every picture
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto target = dir / ("out." + name);
    // An icon is square.
    const auto source = Corpus(name == "ico" ? "jpeg/pillow-pil_sample_cmyk.jpg" : Jpeg);
    // FreeImage's PSD encoder leaks an allocation of its own with every
    // picture; the sanitized tool would take it for one of ours.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::optional<TEnvironmentVariable> leaks;
    if (name == "psd") leaks.emplace("ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0");
    const auto run =
        Korvane({"convert", source.string(), target.string(), "--format", name, "--size", "48x48"}, dir);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::is_regular_file(target));
  }
  const auto thumbnailHelp = Korvane({"thumbnail", "--help"}, dir);
  EXPECT_NE(thumbnailHelp.Out.find("else png): " + help.Out.substr(start + lead.size(), help.Out.find('\n', start) -
                                                                                             start - lead.size())),
            std::string::npos)
      << thumbnailHelp.Out;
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

// Orientation, colour profile, pages and the camera, as KVN_ImageInfoEx
// reports them, in JSON and in the text line.
TEST(CliInfo, OrientationProfilePagesAndCamera) {
  ScratchDir dir;
  const auto turned = Corpus("jpeg/orientation/vips-orient6.jpg"), pages = Corpus("tiff/pillow-multipage.tiff"),
             frames = Corpus("gif/oiio-gif_animation.gif"), raw = Corpus("raw/canon_550d_linear_colorchart_orient6.dng"),
             plain = Corpus(RgbaPng);
  const auto run = Korvane({"info", "--json", turned.string(), pages.string(), frames.string(), raw.string(),
                            plain.string()},
                           dir);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto json = nlohmann::json::parse(run.Out);
  ASSERT_EQ(json.size(), 5u);
  const auto profile = Utf8(LibraryDetails(turned).ICCDescription);
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(json[0]["orientation"], 6);
  EXPECT_EQ(json[0]["icc_profile"], true);
  EXPECT_EQ(json[0]["icc_description"], profile);
  EXPECT_EQ(json[0]["pages"], 1);
  EXPECT_FALSE(json[0].contains("camera_make"));
  EXPECT_EQ(json[1]["pages"], 3);
  EXPECT_EQ(json[2]["pages"], 3);
  EXPECT_EQ(json[3]["orientation"], 6);
  EXPECT_EQ(json[3]["camera_make"], "Canon");
  EXPECT_EQ(json[3]["camera_model"], "EOS Kiss X4");
  EXPECT_EQ(json[3]["raw_bit_depth"], 14);
  EXPECT_TRUE(json[4]["orientation"].is_null());
  EXPECT_EQ(json[4]["icc_profile"], false);
  EXPECT_TRUE(json[4]["icc_description"].is_null());

  const auto text = Korvane({"info", turned.string(), frames.string(), raw.string()}, dir);
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(Lines(text.Out),
            (std::vector<std::string>{
                turned.string() + ": JPEG - JFIF Compliant, 308x231, 24 bits per pixel, orientation 6, ICC profile (" +
                    profile + ")",
                frames.string() + ": Graphics Interchange Format, 10x10, 4 bits per pixel, 3 pages",
                raw.string() + ": RAW camera image, 1156x1734, bit depth unknown, orientation 6, camera Canon EOS "
                               "Kiss X4, 14-bit sensor data"}));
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

// Thumbnails and conversions came out as stored, sideways for a turned JPEG
// (200 x 150 for vips-orient6.jpg) while camera RAW files were turned: every
// picture now follows its orientation unless --no-rotate says otherwise.
TEST(CliThumbnail, PicturesComeOutUpright) {
  ScratchDir dir;
  const auto folder = Corpus("jpeg/orientation");
  const auto run = Korvane({"thumbnail", "-s", "200", "-o", (dir / "up").string(), folder.string()}, dir);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const TPixels upright = DecodedPixels(dir / "up" / "vips-orient1.png");
  ASSERT_EQ(upright.Width, 150);
  ASSERT_EQ(upright.Height, 200);
  for (int orientation = 2; orientation <= 8; ++orientation) {
    const auto name = "vips-orient" + std::to_string(orientation) + ".png";
    SCOPED_TRACE(name);
    // Turned right, about 10 (the sources differ in size); wrong, 37 or more.
    EXPECT_LT(MeanDifference(DecodedPixels(dir / "up" / name), upright), 20.0);
  }
  const auto stored = Korvane({"thumbnail", "--no-rotate", "-s", "200", "-o", (dir / "stored").string(),
                               (folder / "vips-orient6.jpg").string()},
                              dir);
  ASSERT_EQ(stored.Status, 0) << stored.Err;
  EXPECT_EQ(DecodedSize(dir / "stored" / "vips-orient6.png"), std::make_pair(200, 150));

  // One side bound: the picture as shown.
  const auto tall = Korvane({"thumbnail", "-s", "x100", "-o", (dir / "tall").string(),
                             (folder / "vips-orient6.jpg").string()},
                            dir);
  ASSERT_EQ(tall.Status, 0) << tall.Err;
  EXPECT_EQ(DecodedSize(dir / "tall" / "vips-orient6.png"), std::make_pair(75, 100));

  for (const auto& [options, size] :
       {std::pair<std::vector<std::string>, std::pair<int, int>>{{}, {150, 200}}, {{"--no-rotate"}, {200, 150}}}) {
    std::vector<std::string> arguments{"convert", (folder / "vips-orient6.jpg").string(),
                                       (dir / "turned.jpg").string(), "--size", "200x200"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto convert = Korvane(arguments, dir);
    ASSERT_EQ(convert.Status, 0) << convert.Err;
    EXPECT_EQ(DecodedSize(dir / "turned.jpg"), size);
  }

  // A camera RAW file, from its preview or from the sensor data.
  const auto raw = Corpus("raw/canon_550d_linear_colorchart_orient6.dng");
  for (const std::string option : {"--no-rotate", "--no-preview"}) {
    SCOPED_TRACE(option);
    const auto output = dir / ("raw" + option);
    const auto thumbnail = option == "--no-preview"
                               ? Korvane({"thumbnail", option, "-s", "200", "-o", output.string(), raw.string()}, dir)
                               : Korvane({"thumbnail", "-s", "200", "-o", output.string(), raw.string()}, dir);
    ASSERT_EQ(thumbnail.Status, 0) << thumbnail.Err;
    EXPECT_EQ(DecodedSize(output / "canon_550d_linear_colorchart_orient6.png"), std::make_pair(133, 200));
  }
}

// Thumbnails keep the source's colour profile, and in JPEG its EXIF, the
// orientation reset now that the pixels are turned.
TEST(CliThumbnail, ProfileAndExifKept) {
  ScratchDir dir;
  const auto source = Corpus("jpeg/orientation/vips-orient6.jpg");
  const auto profile = Utf8(LibraryDetails(source).ICCDescription);
  for (const char* format : {"jpeg", "png"}) {
    SCOPED_TRACE(format);
    const auto output = dir / format;
    const auto run = Korvane({"thumbnail", "--format", format, "-s", "64", "-o", output.string(), source.string()}, dir);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto file = output / (std::string("vips-orient6.") + (format == std::string("jpeg") ? "jpg" : "png"));
    const auto details = LibraryDetails(file);
    EXPECT_NE(details.HasICCProfile, 0);
    EXPECT_EQ(Utf8(details.ICCDescription), profile);
    if (format == std::string("jpeg")) {
      EXPECT_EQ(details.Orientation, 1);
    }
  }
}

// The first two bytes of a PNG's zlib stream: the level class it was made
// with (0x01 fastest, 0x9C default, 0xDA best).
int ZlibLevelByte(const fs::path& png) {
  const auto bytes = testing_support::ReadFile(png);
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const size_t length = (size_t{bytes[at]} << 24) | (size_t{bytes[at + 1]} << 16) | (size_t{bytes[at + 2]} << 8) |
                          bytes[at + 3];
    if (std::string(bytes.begin() + at + 4, bytes.begin() + at + 8) == "IDAT" && length >= 2)
      return bytes[at + 8] == 0x78 ? bytes[at + 9] : -1;
    at += 12 + length;
  }
  return -1;
}

// PNG thumbnails spent most of their time in zlib's default level: they are
// written at its fastest, unless --compression says otherwise.
TEST(CliThumbnail, PngAtTheFastestLevel) {
  ScratchDir dir;
  const auto fast = Korvane({"thumbnail", "-o", (dir / "fast").string(), Corpus(Jpeg).string()}, dir);
  ASSERT_EQ(fast.Status, 0) << fast.Err;
  EXPECT_EQ(ZlibLevelByte(dir / "fast" / "pillow-flower.png"), 0x01);
  const auto best =
      Korvane({"thumbnail", "--compression", "9", "-o", (dir / "best").string(), Corpus(Jpeg).string()}, dir);
  ASSERT_EQ(best.Status, 0) << best.Err;
  EXPECT_EQ(ZlibLevelByte(dir / "best" / "pillow-flower.png"), 0xDA);
  // convert keeps FreeImage's default level.
  const auto converted = Korvane({"convert", Corpus(Jpeg).string(), (dir / "converted.png").string()}, dir);
  ASSERT_EQ(converted.Status, 0) << converted.Err;
  EXPECT_EQ(ZlibLevelByte(dir / "converted.png"), 0x9C);
}

// Files whose decoder crashes, hangs or passes a limit: each named with its
// reason, every good file written, exit status 1.
TEST(CliIsolation, BadFilesNamedWithTheirReason) {
  ScratchDir dir;
  const auto input = dir / "in";
  fs::create_directories(input);
  fs::copy_file(Corpus(Jpeg), input / "good.jpg");
  fs::copy_file(Corpus("other/jxr/filetype-fixture.jxr"), input / "crashes.jxr");
  fs::copy_file(Corpus("malformed/bmp/gdkpixbuf-bug776694.bmp"), input / "huge.bmp");
  // Crashes while its pixels are decoded, not in the header.
  fs::copy_file(Corpus("malformed/exr/openexr-comp_bad_pos_bounds_piz.exr"), input / "segv.exr");
  const std::map<std::string, std::string> expected{
      {"crashes.jxr", "the decoder crashed"},
      {"segv.exr", "the decoder crashed"},
      {"huge.bmp", "the picture claims more than 536870911 pixels (131168x4096)"}};
  auto check = [&](const TRun& run) {
    EXPECT_EQ(run.Status, 1);
    const auto errors = Lines(run.Err);
    for (const auto& [name, why] : expected)
      EXPECT_EQ(std::ranges::count(errors, "korvane: " + (input / name).string() + ": " + why), 1) << run.Err;
  };
  // The time limit in runs of its own, with a LibRaw that never returns from
  // the camera file (no real file is slow on every machine).
  const auto slow = dir / "slow";
  fs::create_directories(slow);
  testing_support::WriteFile(slow / "slow.dng", "KORVANE HANG", 12);
  {
    const TEnvironmentVariable hanging("LD_LIBRARY_PATH", (testing_support::StubDir() / "libraw-hang").string());
    const auto timed = Korvane({"thumbnail", "--timeout", "1", "-o", (dir / "timed").string(), slow.string()}, dir);
    EXPECT_EQ(timed.Status, 1);
    EXPECT_EQ(timed.Err, "korvane: " + (slow / "slow.dng").string() + ": the decoder took longer than 1 s\n");
    const auto timedInfo = Korvane({"info", "--json", "--timeout", "1", (slow / "slow.dng").string()}, dir);
    EXPECT_EQ(timedInfo.Status, 1);
    EXPECT_EQ(nlohmann::json::parse(timedInfo.Out)[0]["error"], "the decoder took longer than 1 s");
  }
  const auto thumbnail = Korvane({"thumbnail", "-o", (dir / "out").string(), input.string()}, dir);
  check(thumbnail);
  EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"good.png"});
  EXPECT_EQ(thumbnail.Out, "thumbnail: 1 of 4 written to " + (dir / "out").string() + ", 3 failed\n");

  for (const auto& [name, why] : expected) {
    SCOPED_TRACE(name);
    const auto run = Korvane({"convert", (input / name).string(), (dir / "x.png").string()}, dir);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "korvane: " + (input / name).string() + ": " + why + "\n");
    EXPECT_FALSE(fs::exists(dir / "x.png"));
  }

  // info reads the header only: the huge BMP's claim is its answer.
  const auto info =
      Korvane({"info", "--json", (input / "crashes.jxr").string(), (input / "good.jpg").string()}, dir);
  EXPECT_EQ(info.Status, 1);
  const auto json = nlohmann::json::parse(info.Out);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["error"], "the decoder crashed");
  EXPECT_EQ(json[1]["width"], 480);
  EXPECT_EQ(info.Err, "korvane: 1 of 2 files could not be read (see their \"error\" entries)\n");

  // A JPEG that corrupts the heap while it is decoded: glibc's allocator
  // notices and the decoder dies; under the address sanitizer's allocator
  // it may go unnoticed and the picture comes out. Either way the run ends
  // normally and the good file is written.
  fs::copy_file(Corpus("malformed/jpeg/gdkpixbuf-CVE-2017-2862.jpg"), slow / "heap.jpg");
  fs::copy_file(Corpus(Jpeg), slow / "good.jpg");
  fs::remove(slow / "slow.dng");
  const auto heap = Korvane({"thumbnail", "-o", (dir / "heap").string(), slow.string()}, dir);
  EXPECT_LE(heap.Status, 1) << heap.Err;
  EXPECT_TRUE(fs::is_regular_file(dir / "heap" / "good.png"));
  if (heap.Status == 1) {
    EXPECT_EQ(heap.Err, "korvane: " + (slow / "heap.jpg").string() + ": the decoder crashed\n");
  }

  // The pixel limit, lowered.
  const auto limited = Korvane({"thumbnail", "--max-pixels", "1000", "-o", (dir / "limited").string(),
                                (input / "good.jpg").string()},
                               dir);
  EXPECT_EQ(limited.Status, 1);
  EXPECT_EQ(limited.Err, "korvane: " + (input / "good.jpg").string() +
                             ": the picture claims more than 1000 pixels (480x360)\n");

  // The memory limit, lowered: 6000 x 4000 pixels decoded whole need more
  // than 64 MiB, fitted into 800 x 800 (decoded at a quarter) less.
  const auto large = Corpus("jpeg/lomiri-Painting-Colors_6000x4000.jpg");
#ifndef __SANITIZE_ADDRESS__
  // Sanitized workers cannot limit their address space and take the
  // sanitizer's allocation limit instead, which this picture passes.
  const auto whole = Korvane({"convert", "--memory-limit", "64", large.string(), (dir / "whole.png").string()}, dir);
  EXPECT_EQ(whole.Status, 1);
  EXPECT_TRUE(whole.Err.starts_with("korvane: " + large.string() + ": ")) << whole.Err;
#endif
  const auto fitted = Korvane(
      {"convert", "--memory-limit", "64", "--size", "800x800", large.string(), (dir / "fitted.png").string()}, dir);
  EXPECT_EQ(fitted.Status, 0) << fitted.Err;
  EXPECT_EQ(DecodedSize(dir / "fitted.png"), std::make_pair(800, 533));
}

// The files that crash their dependency in the calling process, beside a
// good one: the run finishes and writes the good file.
TEST(CliIsolation, DependencyCrashesAreContained) {
  ScratchDir dir;
  const auto input = dir / "in";
  fs::create_directories(input);
  fs::copy_file(Corpus(Jpeg), input / "good.jpg");
  for (const auto& entry : fs::directory_iterator(fs::path(KORVANE_DEPENDENCY_CRASHES)))
    fs::copy_file(entry.path(), input / entry.path().filename());
  const auto run = Korvane({"thumbnail", "-o", (dir / "out").string(), input.string()}, dir);
  EXPECT_LE(run.Status, 1) << run.Err;
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "good.png")) << run.Err;
  EXPECT_TRUE(run.Out.starts_with("thumbnail: ")) << run.Out;
}

// --in-process decodes in the tool itself: a decoder's abort ends it.
TEST(CliIsolation, InProcessSwitchesIsolationOff) {
  ScratchDir dir;
  const auto file = Corpus("other/jxr/filetype-fixture.jxr").string();
  EXPECT_EQ(Korvane({"info", file}, dir).Status, 1);
  EXPECT_EQ(Korvane({"info", "--in-process", file}, dir).Status, 128 + SIGABRT);
}

TEST(CliThumbnail, FullDiskWritesNothing) {
  // All eight thumbnails, truncated by the full disk, were reported written.
  ScratchDir dir;
  const auto input = dir / "in", output = dir / "out";
  fs::create_directories(input);
  fs::create_directories(output);
  for (int i = 1; i <= 8; ++i) fs::copy_file(Corpus(Jpeg), input / fs::path("p").concat(std::to_string(i) + ".jpg"));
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
