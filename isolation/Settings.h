// The isolation switch and the limits of a decode in a worker, from the
// environment.
#pragma once

#include <cstdint>

namespace isolation {

struct TLimits {
  std::int64_t TimeoutMilliseconds;  // wall time of one step
  std::uint64_t MemoryBytes;         // address space of a worker; 0 for none
  std::uint64_t MaxPixels;           // the picture size a header may claim
};

// The limits as they are written in the environment, in their own units;
// a value that is no positive number keeps the default. Read afresh on each
// call (the korvane tool resolves its options against them).
struct TSettings {
  std::uint64_t TimeoutSeconds;  // KORVANE_DECODE_TIMEOUT, default 30
  std::uint64_t MemoryMiB;       // KORVANE_DECODE_MEMORY, default 8192
  std::uint64_t MaxPixels;       // KORVANE_DECODE_MAX_PIXELS
};
TSettings SettingsFromEnvironment();

// KORVANE_ISOLATION=off decodes in the calling process. Read once, on the
// first call.
bool IsolationEnabled();
// The same switch and limits as the environment gives them now (read afresh).
bool IsolationEnabledNow();
TLimits LimitsNow();

// KORVANE_DECODE_TIMEOUT (seconds, default 30), KORVANE_DECODE_MEMORY (MiB,
// default 8192), KORVANE_DECODE_MAX_PIXELS (default: what a 32-bit bitmap of
// 2 GiB - 1 bytes holds). Read once, on the first call, so that a program can
// set them before its first load; a value that is no positive number keeps
// the default.
const TLimits& Limits();

}  // namespace isolation
