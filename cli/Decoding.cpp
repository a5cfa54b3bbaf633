/*
 * Keeps the decode limits in one shared value, Current, and turns the thread's last error into
 * words that quote them. ApplyDecodeSettings replaces the limits and exports them through the
 * environment. WriteFailed and DecoderFailure just read the last error, so they must follow the
 * failed call before another call can change it.
 */
#include "Decoding.h"

#include <cstdlib>

#include "isolation/Settings.h"
#include "library/KorvaneErrors.h"
#include "win32/kernel.h"

namespace KorvaneTool {

namespace {

TDecodeLimits FromSettings(const isolation::TSettings& settings) {
  return TDecodeLimits{settings.TimeoutSeconds, settings.MemoryMiB, settings.MaxPixels};
}

// Until the options are applied: what the library would read.
TDecodeLimits Current = FromSettings(isolation::SettingsFromEnvironment());

// Replaces a value that is already set; the 1 asks setenv for that.
void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

}  // namespace

void ApplyDecodeSettings(const TDecodeSettings& settings) {
  const TDecodeLimits environment = FromSettings(isolation::SettingsFromEnvironment());
  // The fallback applies when an option is absent, not when it is zero: a given 0 still wins over
  // the environment.
  Current.TimeoutSeconds = settings.TimeoutSeconds.value_or(environment.TimeoutSeconds);
  Current.MemoryMiB = settings.MemoryMiB.value_or(environment.MemoryMiB);
  Current.MaxPixels = settings.MaxPixels.value_or(environment.MaxPixels);
  SetEnvironment("KORVANE_DECODE_TIMEOUT", std::to_string(Current.TimeoutSeconds));
  SetEnvironment("KORVANE_DECODE_MEMORY", std::to_string(Current.MemoryMiB));
  SetEnvironment("KORVANE_DECODE_MAX_PIXELS", std::to_string(Current.MaxPixels));
  // Without the option the variable is left alone, so a setting made by the user stays in force.
  if (settings.InProcess) SetEnvironment("KORVANE_ISOLATION", "off");
}

bool WriteFailed() { return GetLastError() == ERROR_WRITE_FAULT; }

const TDecodeLimits& DecodeLimits() { return Current; }

// Reading the error does not clear it, so ConvertInto can ask here first and then call
// WriteFailed. Other errors give nothing, and the caller supplies a general reason.
std::optional<std::string> DecoderFailure() {
  switch (GetLastError()) {
    case KVN_ERROR_DECODER_CRASHED:
      return "the decoder crashed";
    case KVN_ERROR_DECODE_TIMEOUT:
      return "the decoder took longer than " + std::to_string(Current.TimeoutSeconds) + " s";
    case KVN_ERROR_DECODE_MEMORY:
      return "the decoder needs more than " + std::to_string(Current.MemoryMiB) + " MiB";
    case KVN_ERROR_TOO_MANY_PIXELS:
      return "the picture claims more than " + std::to_string(Current.MaxPixels) + " pixels";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ClaimsTooMany(std::int64_t width, std::int64_t height) {
  // A size of zero or less makes no claim, and a product equal to the limit passes. Multiplying in
  // 64 bits matters: 100000 x 100000 is 10000000000, too large for 32 bits.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= Current.MaxPixels)
    return std::nullopt;
  return "the picture claims more than " + std::to_string(Current.MaxPixels) + " pixels (" + std::to_string(width) +
         "x" + std::to_string(height) + ")";
}

}  // namespace KorvaneTool
