// korvane convert: one image file into another. FreeImage converts files it
// reads itself in one call (keeping their bit depth where the format allows);
// files that only the other decoders read (camera RAW files, formats of the
// imaging component) go through the whole load chain and are saved from the
// bitmap.
#include <optional>
#include <string>

#include "Commands.h"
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

// Why the conversion failed, or nothing when the destination holds the
// result. A failed step leaves the destination as it was.
std::optional<TFailure> ConvertInto(const TConvertOptions& options, const TFormat& format,
                                       const TLibraryName& source, const TLibraryName& target) {
  const int32_t width = options.Size ? options.Size->Width : 0;
  const int32_t height = options.Size ? options.Size->Height : 0;
  const BOOL keep = options.KeepAspectRatio ? True : False;
  const BOOL dontEnlarge = options.Enlarge ? False : True;
  if (KVN_FILoadRescaleSave(source.c_str(), target.c_str(), format.Code, 0, width, height, options.Filter, keep,
                            dontEnlarge, options.Depth))
    return std::nullopt;

  const TLoadOptionsEx load{KVN_LOADERS_ALL, width, height, keep, dontEnlarge, options.Filter, 0, True, False};
  TLoadResultEx result{};
  const TUniqueBitmap bitmap(KVN_LoadImageEx(source.c_str(), &load, &result));
  if (!bitmap) return TFailure{true, "cannot decode: not a recognised image, or damaged"};
  const BOOL save24Bit = options.Depth == 24 ? True : False;
  if (!KVN_SaveImage(target.c_str(), bitmap.get(), format.Code, 0, KVN_ENGINE_FREEIMAGE, save24Bit))
    return TFailure{false,
                    "cannot write " + std::string(format.Description) + " (no encoder for it, or the write failed)"};
  return std::nullopt;
}

}  // namespace

int RunConvert(const TConvertOptions& options) {
  const TFormat* format = options.Format ? options.Format : FormatFromFileName(options.Destination);
  if (format == nullptr) {
    ReportFailure(options.Destination, "no known format for this extension; name one with --format");
    return 1;
  }
  if (auto problem = InputProblem(options.Source)) {
    ReportFailure(options.Source, *problem);
    return 1;
  }
  const auto source = LibraryName(options.Source);
  if (!source) {
    ReportFailure(options.Source, "file name is not valid UTF-8");
    return 1;
  }
  if (auto problem = OutputProblem(options.Destination)) {
    ReportFailure(options.Destination, *problem);
    return 1;
  }
  const auto target = LibraryName(options.Destination);
  if (!target) {
    ReportFailure(options.Destination, "file name is not valid UTF-8");
    return 1;
  }
  if (auto failure = ConvertInto(options, *format, *source, *target)) {
    ReportFailure(failure->AtSource ? options.Source : options.Destination, failure->Reason);
    return 1;
  }
  return 0;
}

}  // namespace KorvaneTool
