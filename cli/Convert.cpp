// korvane convert: one image file into another through the library's
// conversion, which follows the EXIF orientation, takes a camera RAW file's
// embedded preview when that fills the box, keeps the ICC profile and EXIF,
// puts alpha over the background for formats without it and brings the
// depth to one the encoder takes. Stretching (--no-keep-aspect) and a chosen
// depth (--depth) convert the picture as stored, inside FreeImage or through
// the load chain. Standard input and output pass through temporary files:
// the library reads and writes regular files, and nothing reaches the output
// unless the conversion succeeded.
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include "Commands.h"
#include "Decoding.h"
#include "Files.h"
#include "library/KorvaneLibrary.h"

namespace KorvaneTool {

namespace {

constexpr BOOL True = -1;
constexpr BOOL False = 0;

struct TFailure {
  bool AtSource;  // else at the destination
  std::string Reason;
};

// Whether the source may hold alpha that the format would drop: only then
// is the bitmap composited over the background.
bool NeedsBackground(const TLibraryName& source, const TFormat& format) {
  if (FormatKeepsAlpha(format.Code)) return false;
  int32_t code = -1, width = 0, height = 0, depth = 0;
  return KVN_ImageInfo(source.c_str(), &code, &width, &height, &depth) && depth >= 32;
}

std::string CannotWrite(const TFormat& format) {
  return "cannot write " + std::string(format.Description) + " (no encoder for it, or the write failed)";
}

// Stretched or at a chosen depth: the picture as stored. A failed step
// leaves the destination as it was.
std::optional<TFailure> ConvertAsStored(const TConvertOptions& options, const TFormat& format, int32_t flags,
                                        const TLibraryName& source, const TLibraryName& target) {
  const int32_t width = options.Size ? options.Size->Width : 0;
  const int32_t height = options.Size ? options.Size->Height : 0;
  const BOOL keep = options.KeepAspectRatio ? True : False;
  const BOOL dontEnlarge = options.Enlarge ? False : True;
  // FreeImage's failure (in a worker, as the load's) leaves the load chain,
  // whose other back ends may read the file.
  std::optional<std::string> rescaleFailure;
  if (!NeedsBackground(source, format)) {
    if (KVN_FILoadRescaleSave(source.c_str(), target.c_str(), format.Code, flags, width, height, options.Filter, keep,
                              dontEnlarge, options.Depth))
      return std::nullopt;
    rescaleFailure = DecoderFailure();
  }

  const TLoadOptionsEx load{KVN_LOADERS_ALL, width, height, keep, dontEnlarge, options.Filter, 0, True, False};
  TLoadResultEx result{};
  const TUniqueBitmap bitmap(KVN_LoadImageEx(source.c_str(), &load, &result));
  if (!bitmap) {
    auto failure = DecoderFailure();
    if (!failure) failure = rescaleFailure;
    return TFailure{true, failure.value_or("cannot decode: not a recognised image, or damaged")};
  }
  bool flattened = false;
  if (!FormatKeepsAlpha(format.Code))
    flattened = FlattenAlpha(bitmap.get(), options.Background, result.LoaderUsed == KVN_LOADER_WIC);
  const BOOL save24Bit = options.Depth == 24 || (flattened && options.Depth != 32) ? True : False;
  if (!KVN_SaveImage(target.c_str(), bitmap.get(), format.Code, flags, KVN_ENGINE_FREEIMAGE, save24Bit))
    return TFailure{false, CannotWrite(format)};
  return std::nullopt;
}

// Why the conversion failed, or nothing when the destination holds the
// result. A failed conversion leaves the destination as it was.
std::optional<TFailure> ConvertInto(const TConvertOptions& options, const TFormat& format, int32_t flags,
                                    const TLibraryName& source, const TLibraryName& target) {
  // The header query runs in a worker: a file whose decoder crashes, hangs
  // or claims too many pixels is named before the conversion reads it.
  int32_t code = -1, storedWidth = 0, storedHeight = 0, depth = 0;
  if (!KVN_ImageInfo(source.c_str(), &code, &storedWidth, &storedHeight, &depth))
    return TFailure{true, DecoderFailure().value_or("cannot decode: not a recognised image, or damaged")};
  if (auto claim = ClaimsTooMany(storedWidth, storedHeight)) return TFailure{true, *claim};
  if (!KVN_FormatCanWrite(format.Code))
    return TFailure{false, "cannot write " + std::string(format.Description) + " (no encoder for it)"};
  // Alpha going to a format without it stays with the tool's own
  // compositing: the library's conversion keeps alpha in a BMP (which most
  // viewers ignore) and takes a fourth byte that is zero throughout (padding)
  // for transparency.
  const bool flatten = depth >= 32 && !FormatKeepsAlpha(format.Code);
  if (!options.KeepAspectRatio || options.Depth != 0 || flatten)
    return ConvertAsStored(options, format, flags, source, target);

  const int32_t width = options.Size ? options.Size->Width : 0;
  const int32_t height = options.Size ? options.Size->Height : 0;
  TConvertRequest request{};
  request.Size = sizeof request;
  request.SourceFileName = source.c_str();
  request.DestFileName = target.c_str();
  request.Format = format.Code;
  request.SaveFlags = flags;
  request.Width = width;
  request.Height = height;
  request.Filter = options.Filter;
  request.Flags = KVN_CONVERT_KEEP_METADATA | (options.Enlarge ? 0 : KVN_CONVERT_ONLY_SHRINK) |
                  (options.NoRotate ? KVN_CONVERT_NO_ROTATE : 0) | (options.NoPreview ? KVN_CONVERT_NO_PREVIEW : 0);
  request.Background = ColourReference(options.Background);
  TConvertResult result{};
  result.Size = sizeof result;
  if (KVN_ConvertImage(&request, &result)) return std::nullopt;
  if (auto failure = DecoderFailure()) return TFailure{true, *failure};
  if (WriteFailed()) return TFailure{false, CannotWrite(format)};
  return TFailure{true, "cannot decode: not a recognised image, or damaged"};
}

}  // namespace

int RunConvert(const TConvertOptions& options) {
  const bool toOutput = NamesStandardOutput(options.Destination);
  const TFormat* format = options.Format ? options.Format
                          : toOutput     ? nullptr
                                         : FormatFromFileName(options.Destination);
  if (format == nullptr && toOutput) {
    std::cerr << "korvane: the standard output (-) needs --format\n";
    return 2;
  }
  if (format == nullptr) {
    ReportFailure(options.Destination, "no known format for this extension; name one with --format");
    return 1;
  }
  const auto flags = SaveFlags(*format, options.Save);
  if (const auto* problem = std::get_if<std::string>(&flags)) {
    std::cerr << "korvane: " << *problem << '\n';
    return 2;
  }

  std::optional<TTemporaryFile> input, output;
  std::filesystem::path sourcePath = options.Source, targetPath = options.Destination;
  if (NamesStandardInput(options.Source)) {
    sourcePath = input.emplace().Path();
    if (auto failure = CopyStandardInputTo(sourcePath)) {
      ReportFailure(options.Source, *failure);
      return 1;
    }
  } else if (auto problem = InputProblem(options.Source)) {
    ReportFailure(options.Source, *problem);
    return 1;
  }
  const auto source = LibraryName(sourcePath);
  if (!source) {
    ReportFailure(options.Source, "file name is not valid UTF-8");
    return 1;
  }
  if (toOutput) {
    targetPath = output.emplace().Path();
  } else if (auto problem = OutputProblem(options.Destination)) {
    ReportFailure(options.Destination, *problem);
    return 1;
  }
  const auto target = LibraryName(targetPath);
  if (!target) {
    ReportFailure(options.Destination, "file name is not valid UTF-8");
    return 1;
  }
  if (auto failure = ConvertInto(options, *format, std::get<int32_t>(flags), *source, *target)) {
    ReportFailure(failure->AtSource ? options.Source : options.Destination, failure->Reason);
    return 1;
  }
  if (toOutput) {
    if (auto failure = CopyToStandardOutput(targetPath)) {
      ReportFailure(options.Destination, *failure);
      return 1;
    }
  }
  return 0;
}

}  // namespace KorvaneTool
