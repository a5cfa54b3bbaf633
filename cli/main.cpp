// korvane: everyday work with the Korvane library from the command line.
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Files.h"
#include "win32/kernel.h"
#ifdef _WIN32
#include <shellapi.h>  // CommandLineToArgvW
#endif

namespace KorvaneTool {

void ReportFailure(const std::filesystem::path& file, const std::string& reason) {
  // One write per line, so that lines from several threads never mix.
  std::cerr << ("korvane: " + PathText(file) + ": " + reason + "\n") << std::flush;
}

namespace {

const CLI::Validator SizeCheck(
    [](const std::string& text) { return ParseSize(text) ? std::string() : "expected WIDTHxHEIGHT, e.g. 800x600"; },
    "WxH");

const CLI::Validator FormatCheck(
    [](const std::string& text) {
      return FormatByName(text) ? std::string() : "unknown format; known formats: " + FormatNameList();
    },
    "NAME");

const CLI::Validator FilterCheck(
    [](const std::string& text) {
      return FilterByName(text) ? std::string() : "unknown filter; known filters: " + FilterNameList();
    },
    "NAME");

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
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (!wide) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const LPCWSTR argument = wide.get()[i];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argument, -1, text.data(), bytes, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    arguments.push_back(std::move(text));
  }
  return arguments;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

int Run(const std::vector<std::string>& arguments) {
  CLI::App app{"Reads, converts and shrinks image files with the Korvane library.", "korvane"};
  app.require_subcommand(1);
  // Options are --name and -n everywhere: on Windows a path such as
  // /photos/a.png (the current drive's root) stays a path.
  app.allow_windows_style_options(false);

  TInfoOptions info;
  auto* infoCommand =
      app.add_subcommand("info", "Prints format, width, height and bit depth of each file, without decoding pixels.");
  std::vector<std::string> infoFiles;
  infoCommand->add_option("FILE", infoFiles, "Image files")->required();
  infoCommand->add_flag("--json", info.Json, "Machine-readable output: one JSON array, an object per file");

  TConvertOptions convert;
  std::string convertFormat, convertSize, convertFilter = "lanczos3";
  bool noKeepAspect = false;
  auto* convertCommand = app.add_subcommand("convert", "Converts one image file into another.");
  std::string convertSource, convertDestination;
  convertCommand->add_option("SRC", convertSource, "Source image file")->required();
  convertCommand->add_option("DST", convertDestination, "Destination file")->required();
  convertCommand
      ->add_option("--format", convertFormat, "Format to write (default: from DST's extension): " + FormatNameList())
      ->check(FormatCheck);
  convertCommand->add_option("--size", convertSize, "Fit into WIDTHxHEIGHT")->check(SizeCheck);
  convertCommand->add_option("--filter", convertFilter, "Resampling filter: " + FilterNameList())
      ->capture_default_str()
      ->check(FilterCheck);
  convertCommand->add_flag("--no-keep-aspect", noKeepAspect, "Stretch to exactly the size given");
  convertCommand->add_flag("--enlarge", convert.Enlarge, "Enlarge images smaller than the size given");
  convertCommand->add_option("--depth", convert.Depth, "Bits per pixel to reduce to")->check(CLI::IsMember({24, 32}));

  TThumbnailOptions thumbnail;
  std::string thumbnailFormat = "png", thumbnailSize = "256x256", thumbnailFolder = "thumbnails";
  std::vector<std::string> thumbnailFiles;
  auto* thumbnailCommand = app.add_subcommand(
      "thumbnail",
      "Decodes each file (camera RAW files included), fits it into a size and saves it into a folder as "
      "<name>.<ext>. A folder given stands for the files in it.");
  thumbnailCommand->add_option("FILE", thumbnailFiles, "Image files and folders")->required();
  thumbnailCommand->add_option("-s,--size", thumbnailSize, "Fit into WIDTHxHEIGHT")
      ->capture_default_str()
      ->check(SizeCheck);
  thumbnailCommand->add_option("-o,--output", thumbnailFolder, "Folder to write into (created if missing)")
      ->capture_default_str();
  thumbnailCommand->add_option("--format", thumbnailFormat, "Format to write: " + FormatNameList())
      ->capture_default_str()
      ->check(FormatCheck);
  thumbnailCommand->add_option("-j,--jobs", thumbnail.Jobs, "Files worked on at once (default: one per processor)")
      ->check(CLI::Range(1u, 1024u));

  try {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }

  if (infoCommand->parsed()) {
    info.Files = PathsFromArguments(infoFiles);
    return RunInfo(info);
  }
  if (convertCommand->parsed()) {
    convert.Source = PathFromArgument(convertSource);
    convert.Destination = PathFromArgument(convertDestination);
    if (!convertFormat.empty()) convert.Format = FormatByName(convertFormat);
    if (!convertSize.empty()) convert.Size = ParseSize(convertSize);
    convert.Filter = FilterByName(convertFilter)->Code;
    convert.KeepAspectRatio = !noKeepAspect;
    return RunConvert(convert);
  }
  thumbnail.Files = PathsFromArguments(thumbnailFiles);
  thumbnail.OutputFolder = PathFromArgument(thumbnailFolder);
  thumbnail.Format = FormatByName(thumbnailFormat);
  thumbnail.Size = *ParseSize(thumbnailSize);
  return RunThumbnail(thumbnail);
}

}  // namespace

}  // namespace KorvaneTool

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
