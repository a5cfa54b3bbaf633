// The tool's subcommands. Each returns the process exit status: 0 when every
// file was handled, 1 when one or more failed (each reported on one line of
// the error stream as "korvane: FILE: reason").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Formats.h"

namespace KorvaneTool {

struct TInfoOptions {
  std::vector<std::filesystem::path> Files;
  bool Json = false;
};
int RunInfo(const TInfoOptions& options);

struct TConvertOptions {
  std::filesystem::path Source;
  std::filesystem::path Destination;
  const TFormat* Format = nullptr;  // null: from the destination's extension
  std::optional<TSize> Size;
  int32_t Filter = 5;  // Lanczos3
  bool KeepAspectRatio = true;
  bool Enlarge = false;
  int32_t Depth = 0;  // 24, 32, or 0 to keep the source's
};
int RunConvert(const TConvertOptions& options);

struct TThumbnailOptions {
  std::vector<std::filesystem::path> Files;  // a folder stands for the files in it
  TSize Size{256, 256};
  std::filesystem::path OutputFolder = "thumbnails";
  const TFormat* Format = nullptr;  // null: PNG
  unsigned Jobs = 0;                // 0: one per processor
};
int RunThumbnail(const TThumbnailOptions& options);

// "korvane: FILE: reason" on the error stream.
void ReportFailure(const std::filesystem::path& file, const std::string& reason);

}  // namespace KorvaneTool
