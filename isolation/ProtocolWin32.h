// The messages between a caller and its worker on Windows: one request, one
// reply, each one message of a message-mode pipe. A frame before the record
// carries the handles that travel with it. The caller does every handle
// duplication (it holds the worker's process handle, the worker holds none
// of the caller's): it duplicates a request's handles into the worker, and a
// reply's region out of it.
#pragma once

#include "isolation/Protocol.h"

#include <cstdint>
#include <optional>
#include <span>

namespace isolation {

struct TFrame {
  std::uint32_t HandleCount;  // request: handles already in the worker's table
  std::uint64_t Handles[3];
  // Request: a new input region, in the worker's table (0: keep the one it
  // has). Reply: the worker's output region, in the worker's table, and a
  // serial that changes whenever that region is a new one.
  std::uint64_t Region;
  std::uint64_t RegionSerial;
};

constexpr std::size_t MaxFrameMessage = sizeof(TFrame) + MaxMessage;

// One frame and its record as one pipe message. `event` (manual reset) for a
// pipe opened for overlapped I/O, null for a blocking one; `peer` is a
// process whose end also ends the wait (null: none).
bool WriteFrame(HANDLE pipe, const TFrame& frame, std::span<const std::byte> message, HANDLE event, HANDLE peer);

enum class TRead { Received, TimedOut, Broken };
// Reads one message, waiting at most `milliseconds` (INFINITE for no limit).
TRead ReadFrame(HANDLE pipe, TFrame& frame, TMessage& message, HANDLE event, HANDLE peer, DWORD milliseconds);

}  // namespace isolation
