// korvane: everyday work with the Korvane library from the command line.
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Decoding.h"
#include "Files.h"
#include "win32/kernel.h"
#ifdef _WIN32
#include <shellapi.h>  // CommandLineToArgvW
#endif

#ifndef _WIN32
// Nearly every run decodes once: the library starts the worker while it
// loads, beside the tool's own start.
extern "C" const int KorvaneStartWorkerAtLoad = 1;
#endif

namespace KorvaneTool {

// Builds the complete line first and hands it over as one string; streaming the pieces one by one
// would let two threads' lines interleave. For a file a.png and the reason "cannot open" it writes
// "korvane: a.png: cannot open". The flush makes the line appear at once, even if the stream has
// been set to buffer.
void ReportFailure(const std::filesystem::path& file, const std::string& reason) {
  // One write per line, so that lines from several threads never mix.
  std::cerr << ("korvane: " + PathText(file) + ": " + reason + "\n") << std::flush;
}

namespace {

// As CLI11 expects of a validator, an empty string accepts the value and any other string is the
// error message shown. The same holds for the four checks below. They run while the command line
// is parsed, so code after the parse may count on a given value being readable by the same parse
// function.
const CLI::Validator SizeCheck(
    [](const std::string& text) { return ParseSize(text) ? std::string() : "expected WIDTHxHEIGHT, e.g. 800x600"; },
    "WxH");

// Calls the same function that Run calls again after the parse to get the box, so what is accepted
// here and what is used there cannot drift apart.
const CLI::Validator ThumbnailSizeCheck(
    [](const std::string& text) {
      return ParseThumbnailSize(text) ? std::string() : "expected N, Nx, xN or WxH, e.g. 128 or 800x600>";
    },
    "SIZE");

// The list of names is put together only when a value is refused, not at start-up; the same goes
// for the two checks below.
const CLI::Validator ColourCheck(
    [](const std::string& text) {
      return ParseColour(text) ? std::string() : "expected #rrggbb, rrggbb or one of " + ColourNameList();
    },
    "COLOUR");

const CLI::Validator FormatCheck(
    [](const std::string& text) {
      return FormatByName(text) ? std::string() : "unknown format; formats that can be written: " + WritableFormatNameList();
    },
    "NAME");

const CLI::Validator FilterCheck(
    [](const std::string& text) {
      return FilterByName(text) ? std::string() : "unknown filter; known filters: " + FilterNameList();
    },
    "NAME");

// Keeps order and duplicates: one path comes out for each argument. Options are bound to strings
// first, so the conversion to paths happens in one place, after the parse.
std::vector<std::filesystem::path> PathsFromArguments(const std::vector<std::string>& arguments) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(arguments.size());
  for (const auto& argument : arguments) paths.push_back(PathFromArgument(argument));
  return paths;
}

// The arguments as UTF-8 text. On Windows from the wide command line, since
// the narrow one holds only what the ANSI code page can say.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  // CommandLineToArgvW returns a single block holding both the pointers and the texts, so one
  // LocalFree releases it all. The unique_ptr does that on the throwing ways out too.
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (!wide) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const LPCWSTR argument = wide.get()[i];
    // The length -1 means up to and including the terminating zero, and a null buffer only asks
    // for the size needed. For "é.png" that is 7: two bytes for é, four for ".png" and one for the
    // zero. An empty argument gives 1, so 0 can only mean failure.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argument, -1, text.data(), bytes, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    arguments.push_back(std::move(text));
  }
  return arguments;
#else
  // Here the bytes are taken over unchanged, the program's name first, as in the Windows branch.
  return std::vector<std::string>(argv, argv + argc);
#endif
}

// The encoder and background options convert and thumbnail share.
struct TOutputOptions {
  // Empty as long as the option is not given, which lets Settings pass on "not chosen" rather than
  // a number made up here.
  std::optional<int> Quality, Compression;
  std::string Background = "white";

  // CLI11 keeps references to these fields and writes to them during the parse. The object must
  // therefore stay where it is and outlive the parse; Run holds one for each of the two
  // subcommands as a local variable.
  void AddTo(CLI::App& command) {
    command.add_option("--quality", Quality, "JPEG and WebP quality, 1 (smallest) to 100 (best)")
        ->check(CLI::Range(1, 100));
    command.add_option("--compression", Compression, "PNG compression level, 0 (none) to 9 (smallest)")
        ->check(CLI::Range(0, 9));
    command
        .add_option("--background", Background,
                    "Colour under transparent pixels when the format written has no alpha (JPEG, BMP...): "
                    "#rrggbb, rrggbb or " + ColourNameList())
        ->capture_default_str()
        ->check(ColourCheck);
  }
  TSaveSettings Settings() const { return {Quality, Compression}; }
  // Dereferences without a test: a colour from the command line has passed ColourCheck, and the
  // default never goes through that check, so a changed default must be one ParseColour knows.
  TColour Colour() const { return *ParseColour(Background); }
};

// How the library decodes: the limits of its worker processes, or none.
void AddDecodeOptions(CLI::App& command, TDecodeSettings& settings) {
  // Run calls this for each of its three subcommands with the same settings object. That works
  // because only one subcommand can be given in a run. The empty description keeps the huge upper
  // bound out of the help text; 0 is refused for all three limits.
  command
      .add_option("--timeout", settings.TimeoutSeconds,
                  "Seconds a decoder may take for one file before it is stopped (default 30, or "
                  "KORVANE_DECODE_TIMEOUT)")
      ->type_name("SECONDS")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40).description(""));
  command
      .add_option("--memory-limit", settings.MemoryMiB,
                  "MiB of memory a decoder may use (default 8192, or KORVANE_DECODE_MEMORY)")
      ->type_name("MIB")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40).description(""));
  command
      .add_option("--max-pixels", settings.MaxPixels,
                  "Largest picture, in pixels, a file may claim (default 536870911, or KORVANE_DECODE_MAX_PIXELS)")
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()).description(""));
  command.add_flag("--in-process", settings.InProcess,
                   "Decode inside this process rather than in worker processes (no limits, no protection "
                   "from a decoder that crashes; for debugging)");
}

// The --format options' help: only the formats the library can write.
void DescribeWritableFormats(std::span<CLI::Option* const> options) {
  // Appends to the present text, which is why the descriptions in Run end in ": ". Calling it
  // twice for one option would list the formats twice.
  for (CLI::Option* option : options)
    option->description(option->get_description() + WritableFormatNameList());
}

// The first word that is no option, when it names no subcommand: CLI11 would
// only call it an argument not expected.
std::optional<std::string> UnknownSubcommand(const CLI::App& app, const std::vector<std::string>& arguments) {
  // Index 0 is the program's name, so a size below 2 means no word was given. That case, and a
  // first argument starting with a dash such as --help, is left to CLI11.
  if (arguments.size() < 2 || arguments[1].starts_with('-')) return std::nullopt;
  // The filter that accepts everything is needed: without a filter get_subcommands returns only
  // subcommands already parsed, and nothing has been parsed at this point.
  for (const auto* command : app.get_subcommands([](const CLI::App*) { return true; }))
    if (command->check_name(arguments[1])) return std::nullopt;
  return arguments[1];
}

// Declares the options, parses, applies the decode settings and then runs the chosen subcommand,
// whose result becomes the exit code. Wrong usage gives 2. The options write straight into the
// local variables here, so these have to be declared in this scope, not in an inner one that ends
// before the parse.
int Run(const std::vector<std::string>& arguments) {
  CLI::App app{"Reads, converts and shrinks image files with the Korvane library.", "korvane"};
  // Exactly one subcommand must be given. The end of this function relies on it: what is neither
  // info nor convert is thumbnail.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("korvane ") + KORVANE_VERSION);
  // Options are --name and -n everywhere: on Windows a path such as
  // /photos/a.png (the current drive's root) stays a path.
  app.allow_windows_style_options(false);

  TInfoOptions info;
  auto* infoCommand = app.add_subcommand(
      "info",
      "Prints format, width, height and bit depth of each file, and where the file says so its EXIF orientation, "
      "ICC profile (and its description), number of pages or frames, and for camera RAW files the camera's make "
      "and model and the sensor data's bit depth; no pixels are decoded. A file whose decoder crashed, took too "
      "long or passed a limit is named with that reason.");
  std::vector<std::string> infoFiles;
  infoCommand->add_option("FILE", infoFiles, "Image files; - for the standard input")->required();
  infoCommand->add_flag("--json", info.Json,
                        "Machine-readable output: one JSON array, an object per file (a failed file's holds its "
                        "\"error\"; the error stream only sums up)");
  TDecodeSettings decode;
  AddDecodeOptions(*infoCommand, decode);

  TConvertOptions convert;
  // Format and size stay empty when not given, which is tested after the parse. The filter's
  // default is not validated by CLI11, so it must be a name FilterByName knows.
  std::string convertFormat, convertSize, convertFilter = "lanczos3";
  bool noKeepAspect = false;
  auto* convertCommand = app.add_subcommand(
      "convert",
      "Converts one image file into another: turned upright as its EXIF orientation says, a camera RAW file from "
      "its largest embedded preview that fills --size, its ICC profile and EXIF kept where the format holds them. "
      "A picture with alpha written to a format without it is composited over the background colour. "
      "--no-keep-aspect and --depth convert the picture as stored.");
  std::string convertSource, convertDestination;
  convertCommand->add_option("SRC", convertSource, "Source image file; - for the standard input")->required();
  convertCommand->add_option("DST", convertDestination, "Destination file; - for the standard output (needs --format)")
      ->required();
  // The option is kept for the help text: its description ends open and is completed with the
  // format names only when help is asked for.
  auto* convertFormatOption =
      convertCommand->add_option("--format", convertFormat, "Format to write (default: from DST's extension): ")
          ->check(FormatCheck);
  convertCommand->add_option("--size", convertSize, "Fit into WIDTHxHEIGHT")->check(SizeCheck);
  convertCommand->add_option("--filter", convertFilter, "Resampling filter: " + FilterNameList())
      ->capture_default_str()
      ->check(FilterCheck);
  convertCommand->add_flag("--no-keep-aspect", noKeepAspect, "Stretch to exactly the size given");
  convertCommand->add_flag("--enlarge", convert.Enlarge, "Enlarge images smaller than the size given");
  convertCommand->add_option("--depth", convert.Depth, "Bits per pixel to reduce to")->check(CLI::IsMember({24, 32}));
  convertCommand->add_flag("--no-rotate", convert.NoRotate, "Keep the stored orientation; ignore EXIF's");
  convertCommand->add_flag("--no-preview", convert.NoPreview,
                           "Camera RAW: decode the sensor data, never the embedded preview");
  TOutputOptions convertOutput;
  convertOutput.AddTo(*convertCommand);
  AddDecodeOptions(*convertCommand, decode);

  TThumbnailOptions thumbnail;
  // As with the filter above, the default size skips the validator and must be readable by
  // ParseThumbnailSize.
  std::string thumbnailFormat, thumbnailSize = "256x256", thumbnailOutput = "thumbnails";
  std::vector<std::string> thumbnailFiles;
  auto* thumbnailCommand = app.add_subcommand(
      "thumbnail",
      "Decodes each file (camera RAW files from their largest embedded preview that fills the box), turns it "
      "upright as its EXIF orientation says, shrinks it into a box and saves it with its ICC profile and EXIF "
      "into a folder as <stem>.<ext> (PNG, compressed for speed, unless told otherwise), or under a name "
      "pattern. A file whose decoder crashed, took too long or passed a limit is named with that reason and the "
      "others go on. A folder given stands for the files in it (with -r, in its "
      "subfolders too, mirrored in the output); files there that are no pictures are skipped and counted. When "
      "two files would get one name, the later gets <stem>.<its extension>.<ext>. On a terminal a progress line "
      "shows the count, the rate, the time left and the current file.");
  thumbnailCommand->add_option("FILE", thumbnailFiles, "Image files and folders")->required();
  thumbnailCommand->add_flag("-r,--recursive", thumbnail.Recursive, "Also the files in the folders' subfolders");
  thumbnailCommand
      ->add_option("-s,--size", thumbnailSize,
                   "Box to fit into: 128 (a square), 128x or x128 (one side), 800x600; a picture is only ever "
                   "shrunk, never enlarged (a trailing > says so explicitly: 800x600>)")
      ->capture_default_str()
      ->check(ThumbnailSizeCheck);
  thumbnailCommand
      ->add_option("-o,--output", thumbnailOutput,
                   "Folder to write into (created if missing), or a name pattern in which %s stands for the "
                   "input's stem: 'thumbs/%s_tn.jpg' (its extension picks the format unless --format is given)")
      ->capture_default_str();
  auto* thumbnailFormatOption =
      thumbnailCommand
          ->add_option("--format", thumbnailFormat, "Format to write (default: the pattern's extension, else png): ")
          ->check(FormatCheck);
  // 0 is refused rather than taken as "automatic"; leaving the option out keeps the value
  // thumbnail.Jobs starts with.
  thumbnailCommand->add_option("-j,--jobs", thumbnail.Jobs, "Files worked on at once (default: one per processor)")
      ->check(CLI::Range(1u, 1024u));
  thumbnailCommand->add_flag("--no-rotate", thumbnail.NoRotate, "Keep the stored orientation; ignore EXIF's");
  thumbnailCommand->add_flag("--no-preview", thumbnail.NoPreview,
                             "Camera RAW: decode the sensor data, never the embedded preview");
  TOutputOptions thumbnailOutputOptions;
  thumbnailOutputOptions.AddTo(*thumbnailCommand);
  AddDecodeOptions(*thumbnailCommand, decode);

  // Has to come before the parse, which would fail with its own, less helpful message. "korvane
  // resize a.png" ends here with 'resize' named and exit code 2.
  if (const auto unknown = UnknownSubcommand(app, arguments)) {
    std::cerr << "korvane: unknown subcommand '" << *unknown << "' (info, convert or thumbnail; see korvane --help)\n";
    return 2;
  }
  try {
    // The pointers refer to the strings in arguments, which stay unchanged until Run returns.
    // CLI11 takes the first entry as the program's name and does not parse it.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // Help and version requests also leave by exception. CallForHelp is itself a ParseError, so
    // its handler must stand first; --version ends in the general handler below.
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& help) {
    // Asked only now: the library is not started for a run that does not
    // show them.
    const std::array formatOptions{convertFormatOption, thumbnailFormatOption};
    // Must precede app.exit, which prints the help text.
    DescribeWritableFormats(formatOptions);
    return app.exit(help) == 0 ? 0 : 2;
  } catch (const CLI::ParseError& error) {
    // app.exit prints the message and returns 0 for a request such as --version. CLI11's various
    // error codes are all folded into 2.
    return app.exit(error) == 0 ? 0 : 2;
  }
  // Before the first library call: the library reads them at its first load.
  ApplyDecodeSettings(decode);

  if (infoCommand->parsed()) {
    info.Files = PathsFromArguments(infoFiles);
    return RunInfo(info);
  }
  if (convertCommand->parsed()) {
    convert.Source = PathFromArgument(convertSource);
    convert.Destination = PathFromArgument(convertDestination);
    // Without --format the field is left untouched, so the format can still follow from the
    // destination's extension.
    if (!convertFormat.empty()) convert.Format = FormatByName(convertFormat);
    if (!convertSize.empty()) convert.Size = ParseSize(convertSize);
    // The name has passed FilterCheck or is the default, so the lookup yields a value.
    convert.Filter = FilterByName(convertFilter)->Code;
    // The flag is worded negatively on the command line and turned round here: not given means the
    // proportions are kept.
    convert.KeepAspectRatio = !noKeepAspect;
    convert.Save = convertOutput.Settings();
    convert.Background = convertOutput.Colour();
    return RunConvert(convert);
  }
  // Only thumbnail is left here, since the parse insists on one subcommand and the other two have
  // returned.
  thumbnail.Files = PathsFromArguments(thumbnailFiles);
  thumbnail.Output = PathFromArgument(thumbnailOutput);
  if (!thumbnailFormat.empty()) thumbnail.Format = FormatByName(thumbnailFormat);
  thumbnail.Size = *ParseThumbnailSize(thumbnailSize);
  thumbnail.Save = thumbnailOutputOptions.Settings();
  thumbnail.Background = thumbnailOutputOptions.Colour();
  return RunThumbnail(thumbnail);
}

}  // namespace

}  // namespace KorvaneTool

// Last stop for exceptions from reading the arguments or from a subcommand: each ends as one line
// on the error stream and exit code 2, the same code as wrong usage.
int main(int argc, char** argv) {
  try {
    return KorvaneTool::Run(KorvaneTool::Arguments(argc, argv));
  } catch (const std::exception& error) {
    std::cerr << "korvane: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "korvane: unexpected error\n";
  }
  return 2;
}
