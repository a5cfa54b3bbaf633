#include "Decoding.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "isolation/Settings.h"
#include "library/KorvaneErrors.h"
#include "library/KorvaneLibrary.h"
#include "win32/kernel.h"

namespace KorvaneTool {

namespace {

TDecodeLimits FromSettings(const isolation::TSettings& settings) {
  return TDecodeLimits{settings.TimeoutSeconds, settings.MemoryMiB, settings.MaxPixels};
}

// Until the options are applied: what the library would read.
TDecodeLimits Current = FromSettings(isolation::SettingsFromEnvironment());
bool Isolated = true;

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
  Current.TimeoutSeconds = settings.TimeoutSeconds.value_or(environment.TimeoutSeconds);
  Current.MemoryMiB = settings.MemoryMiB.value_or(environment.MemoryMiB);
  Current.MaxPixels = settings.MaxPixels.value_or(environment.MaxPixels);
  SetEnvironment("KORVANE_DECODE_TIMEOUT", std::to_string(Current.TimeoutSeconds));
  SetEnvironment("KORVANE_DECODE_MEMORY", std::to_string(Current.MemoryMiB));
  SetEnvironment("KORVANE_DECODE_MAX_PIXELS", std::to_string(Current.MaxPixels));
  if (settings.InProcess) SetEnvironment("KORVANE_ISOLATION", "off");
  const char* isolation = std::getenv("KORVANE_ISOLATION");
  Isolated = isolation == nullptr || std::string_view(isolation) != "off";
}

bool DecodingIsolated() { return Isolated; }

std::optional<std::string> TrialDecode(const TLibraryName& name, std::int32_t width, std::int32_t height) {
  constexpr BOOL True = -1;
  const std::int32_t hint = width > 0 && height > 0 ? std::max(width, height) : 0;
  const TLoadOptionsEx load{KVN_LOADERS_ALL, width, height, True, True, 5, hint, True, hint > 0 ? True : 0};
  TLoadResultEx result{};
  if (TUniqueBitmap(KVN_LoadImageEx(name.c_str(), &load, &result)) != nullptr) return std::nullopt;
  return DecoderFailure().value_or("cannot decode: not a recognised image, or damaged");
}

const TDecodeLimits& DecodeLimits() { return Current; }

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
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= Current.MaxPixels)
    return std::nullopt;
  return "the picture claims more than " + std::to_string(Current.MaxPixels) + " pixels (" + std::to_string(width) +
         "x" + std::to_string(height) + ")";
}

}  // namespace KorvaneTool
