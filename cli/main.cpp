// korvane: everyday work with the Korvane library from the command line.
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"

namespace KorvaneTool {

void ReportFailure(const std::filesystem::path& file, const std::string& reason) {
  // One write per line, so that lines from several threads never mix.
  std::cerr << ("korvane: " + file.string() + ": " + reason + "\n") << std::flush;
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

int Run(int argc, char** argv) {
  CLI::App app{"Reads, converts and shrinks image files with the Korvane library.", "korvane"};
  app.require_subcommand(1);

  TInfoOptions info;
  auto* infoCommand =
      app.add_subcommand("info", "Prints format, width, height and bit depth of each file, without decoding pixels.");
  infoCommand->add_option("FILE", info.Files, "Image files")->required();
  infoCommand->add_flag("--json", info.Json, "Machine-readable output: one JSON array, an object per file");

  TConvertOptions convert;
  std::string convertFormat, convertSize, convertFilter = "lanczos3";
  bool noKeepAspect = false;
  auto* convertCommand = app.add_subcommand("convert", "Converts one image file into another.");
  convertCommand->add_option("SRC", convert.Source, "Source image file")->required();
  convertCommand->add_option("DST", convert.Destination, "Destination file")->required();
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
  std::string thumbnailFormat = "png", thumbnailSize = "256x256";
  auto* thumbnailCommand = app.add_subcommand(
      "thumbnail",
      "Decodes each file (camera RAW files included), fits it into a size and saves it into a folder as "
      "<name>.<ext>. A folder given stands for the files in it.");
  thumbnailCommand->add_option("FILE", thumbnail.Files, "Image files and folders")->required();
  thumbnailCommand->add_option("-s,--size", thumbnailSize, "Fit into WIDTHxHEIGHT")
      ->capture_default_str()
      ->check(SizeCheck);
  thumbnailCommand->add_option("-o,--output", thumbnail.OutputFolder, "Folder to write into (created if missing)")
      ->capture_default_str();
  thumbnailCommand->add_option("--format", thumbnailFormat, "Format to write: " + FormatNameList())
      ->capture_default_str()
      ->check(FormatCheck);
  thumbnailCommand->add_option("-j,--jobs", thumbnail.Jobs, "Files worked on at once (default: one per processor)")
      ->check(CLI::Range(1u, 1024u));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }

  if (infoCommand->parsed()) return RunInfo(info);
  if (convertCommand->parsed()) {
    if (!convertFormat.empty()) convert.Format = FormatByName(convertFormat);
    if (!convertSize.empty()) convert.Size = ParseSize(convertSize);
    convert.Filter = FilterByName(convertFilter)->Code;
    convert.KeepAspectRatio = !noKeepAspect;
    return RunConvert(convert);
  }
  thumbnail.Format = FormatByName(thumbnailFormat);
  thumbnail.Size = *ParseSize(thumbnailSize);
  return RunThumbnail(thumbnail);
}

}  // namespace

}  // namespace KorvaneTool

int main(int argc, char** argv) {
  try {
    return KorvaneTool::Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "korvane: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "korvane: unexpected error\n";
  }
  return 2;
}
