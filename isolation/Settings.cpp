/*
 * Turns environment variables into the isolation switch and the decode limits. Text is parsed into
 * settings in the user's units, which are then capped and converted to milliseconds and bytes. The
 * cached getters run the fresh readers once and keep that answer, so the two can differ if the
 * environment changes later.
 */
#include "isolation/Settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace isolation {

namespace {

std::uint64_t PositiveSetting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view value(text);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole text must be digits: "30s" stops before the end, "-5" and " 30" do not parse, and a
  // number over 64 bits reports an error. Zero falls back too, so "0" cannot lift a limit.
  if (error != std::errc() || end != value.data() + value.size() || number == 0) return fallback;
  return number;
}

// A 32-bit bitmap holds at most 2 GiB - 1 bytes.
constexpr std::uint64_t DefaultMaxPixels = 0x7FFFFFFFull / 4;
// The largest camera RAW files (150 megapixels) need about 3 GiB while
// decoding; twice the margin.
constexpr std::uint64_t DefaultMemoryMiB = 8192;
constexpr std::uint64_t DefaultTimeoutSeconds = 30;
// Beyond these, the products below overflow.
constexpr std::uint64_t MaxSeconds = 1ull << 40;
constexpr std::uint64_t MaxMiB = 1ull << 40;

}  // namespace

// Caps come before the conversion, so neither product can overflow; the defaults give 30000 ms and
// 8192 << 20 = 8589934592 bytes.
TLimits LimitsNow() {
  const TSettings settings = SettingsFromEnvironment();
  return TLimits{
      static_cast<std::int64_t>(settings.TimeoutSeconds < MaxSeconds ? settings.TimeoutSeconds : MaxSeconds) * 1000,
      (settings.MemoryMiB < MaxMiB ? settings.MemoryMiB : MaxMiB) << 20,
      settings.MaxPixels,
  };
}

TSettings SettingsFromEnvironment() {
  return TSettings{
      PositiveSetting("KORVANE_DECODE_TIMEOUT", DefaultTimeoutSeconds),
      PositiveSetting("KORVANE_DECODE_MEMORY", DefaultMemoryMiB),
      PositiveSetting("KORVANE_DECODE_MAX_PIXELS", DefaultMaxPixels),
  };
}

bool IsolationEnabledNow() {
  const char* text = std::getenv("KORVANE_ISOLATION");
  // Only the exact text "off" disables isolation; "OFF", "0" or an empty value leaves it on.
  return text == nullptr || std::string_view(text) != "off";
}

bool IsolationEnabled() {
  static const bool enabled = IsolationEnabledNow();
  return enabled;
}

const TLimits& Limits() {
  // Threads racing on the first call wait for a single initialisation and share its result.
  static const TLimits limits = LimitsNow();
  return limits;
}

}  // namespace isolation
