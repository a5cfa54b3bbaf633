// The tool's subcommands. Each returns the process exit status: 0 when every
// file was handled, 1 when one or more failed (each reported on one line of
// the error stream as "korvane: FILE: reason").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Background.h"
#include "Formats.h"

namespace KorvaneTool {

struct TInfoOptions {
  std::vector<std::filesystem::path> Files;
  bool Json = false;
};
int RunInfo(const TInfoOptions& options);

struct TConvertOptions {
  std::filesystem::path Source;       // "-": the standard input
  std::filesystem::path Destination;  // "-": the standard output (Format then required)
  const TFormat* Format = nullptr;  // null: from the destination's extension
  std::optional<TSize> Size;
  int32_t Filter = 5;  // Lanczos3
  bool KeepAspectRatio = true;
  bool Enlarge = false;
  int32_t Depth = 0;  // 24, 32, or 0 to keep the source's
  TSaveSettings Save;
  TColour Background;  // under transparent pixels, for formats without alpha
  bool NoRotate = false;   // keep the stored orientation rather than follow EXIF
  bool NoPreview = false;  // camera RAW: the sensor data, never the embedded preview
};
int RunConvert(const TConvertOptions& options);

struct TThumbnailOptions {
  std::vector<std::filesystem::path> Files;  // a folder stands for the files in it
  bool Recursive = false;                    // and in its subfolders
  TThumbnailSize Size;
  // A folder, or a name pattern in which %s stands for the input's stem
  // ("thumbs/%s_tn.jpg").
  std::filesystem::path Output = "thumbnails";
  const TFormat* Format = nullptr;  // null: the pattern's extension, else PNG
  unsigned Jobs = 0;                // 0: one per processor
  TSaveSettings Save;
  TColour Background;
  bool NoRotate = false;
  bool NoPreview = false;
};
int RunThumbnail(const TThumbnailOptions& options);

// "korvane: FILE: reason" on the error stream.
void ReportFailure(const std::filesystem::path& file, const std::string& reason);

}  // namespace KorvaneTool
