// How the library decodes for the tool: the limits of its worker processes,
// set before the first library call, and the words for a file that failed
// because its decoder crashed, hung or passed a limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KorvaneTool {

// The limits a decode runs under. Options given on the command line win over
// the environment, which wins over the library's defaults.
struct TDecodeSettings {
  std::optional<std::uint64_t> TimeoutSeconds;  // --timeout
  std::optional<std::uint64_t> MemoryMiB;       // --memory-limit
  std::optional<std::uint64_t> MaxPixels;       // --max-pixels
  bool InProcess = false;                       // --in-process
};

// The limits in force for this run.
struct TDecodeLimits {
  std::uint64_t TimeoutSeconds;
  std::uint64_t MemoryMiB;
  std::uint64_t MaxPixels;
};

// Resolves the limits and puts every one into the environment, where the
// library reads them at its first load: the library then works with exactly
// the values the messages name. Call before any library call.
void ApplyDecodeSettings(const TDecodeSettings& settings);

// The limits ApplyDecodeSettings put in force (the defaults before it ran).
const TDecodeLimits& DecodeLimits();

// The reason the calling thread's last library call failed when it was the
// decoder's ("the decoder crashed", "took longer than 30 s", ...); nothing
// when the call merely found no picture.
std::optional<std::string> DecoderFailure();

// Whether the calling thread's last conversion failed writing its
// destination (the picture was converted): the destination is to blame,
// not the source.
bool WriteFailed();

// "claims more than N pixels" when a header's width and height pass the
// pixel limit.
std::optional<std::string> ClaimsTooMany(std::int64_t width, std::int64_t height);

}  // namespace KorvaneTool
