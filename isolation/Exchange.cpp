#include "isolation/Exchange.h"

#include "isolation/Settings.h"
#include "isolation/WorkerPool.h"
#include "library/KorvaneErrors.h"
#include "win32/kernel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace isolation {

namespace {

// The largest stream copy any back end takes (FreeImage's 4 GiB - 1 bytes);
// each back end applies its own smaller limit in the worker.
constexpr std::int64_t MaxStreamCopy = 0xFFFFFFFF;

// Workers tried for one step when those that served before are gone.
constexpr int MaxAttempts = 64;

// A stream read from its beginning straight into the worker's input region,
// taken for what it holds: the region grows with what arrives, up to the
// limit, and a stream that ends before the size it claims fails, as does a
// read that raises. The number of bytes read, or nothing.
std::optional<std::uint64_t> ReadStreamInto(vcl::TStream& stream, TSharedRegion& region) {
  constexpr std::int64_t Piece = 1 << 20;
  constexpr std::int64_t FirstBlock = 64 << 10;
  try {
    stream.SetPosition(0);
    const std::int64_t size = stream.Size();
    const std::int64_t claimed = size > 0 ? size : 0;
    if (claimed > MaxStreamCopy) return std::nullopt;
    // One byte beyond what the stream claims tells a stream that holds more.
    if (!region.Reserve(static_cast<std::uint64_t>(std::max(claimed + 1, FirstBlock)))) return std::nullopt;
    std::int64_t filled = 0;
    for (;;) {
      if (static_cast<std::uint64_t>(filled) == region.Size()) {
        if (filled > MaxStreamCopy) return std::nullopt;
        const auto grown = static_cast<std::uint64_t>(std::min(std::max(filled, Piece) * 2, MaxStreamCopy + 1));
        if (!region.Reserve(grown)) return std::nullopt;
      }
      const auto room = static_cast<std::int64_t>(region.Size()) - filled;
      const auto piece = static_cast<std::int32_t>(std::min(Piece, room));
      const std::int32_t got = stream.Read(region.Bytes().data() + filled, piece);
      if (got <= 0) break;
      filled += std::min(got, piece);
    }
    if (filled < claimed || filled > MaxStreamCopy) return std::nullopt;
    return static_cast<std::uint64_t>(filled);
  } catch (...) {
    return std::nullopt;
  }
}

// Whether the step needs a worker that prepared the imaging component: its
// own steps, and conversions that may end with it.
bool NeedsImagingComponent(const TRequest& request) {
  switch (request.Operation) {
    case TOperation::Convert:
      return (request.Convert.Loaders & (1u << Korvane::lkWIC)) != 0;
    case TOperation::RescaleSave:
      return false;
    default:
      return request.BackEnd < Korvane::BackEnds().size() &&
             Korvane::BackEnds()[request.BackEnd].Kind == Korvane::lkWIC;
  }
}

}  // namespace

bool Exchange(TRequest request, const TInput& input, const TUse& use) {
  std::vector<std::byte> message(sizeof request + input.Name.size() * sizeof(char16_t));
  if (message.size() > MaxMessage) return false;
  request.NameLength = static_cast<std::uint32_t>(input.Name.size());
  if (!input.Name.empty())
    std::memcpy(message.data() + sizeof request, input.Name.data(), input.Name.size() * sizeof(char16_t));
  // A worker that served before may be gone by now (the thread that started
  // it ended, which ends it): the step goes to the next one, or a fresh one.
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    TWorkerLease worker = AcquireWorker(NeedsImagingComponent(request));
    if (!worker) return false;
    // A worker started early has not served yet, but its starting thread
    // may have ended too.
    const bool served = worker->Steps > 0 || worker->StartedEarly;
    if (input.Stream != nullptr) {
      const auto size = ReadStreamInto(*input.Stream, worker->Input);
      if (!size) return false;
      request.InputSize = *size;
    } else if (!input.Bytes.empty()) {
      if (!worker->Input.Reserve(input.Bytes.size())) return false;
      std::memcpy(worker->Input.Bytes().data(), input.Bytes.data(), input.Bytes.size());
    }
    // The record last: a stream's size is known once it is read.
    std::memcpy(message.data(), &request, sizeof request);
    if (!SendRequest(*worker, message, input.File)) {
      worker.Discard();
      if (served) continue;
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits().TimeoutMilliseconds);
    bool timedOut = false;
    const auto answer = ReceiveReply(*worker, deadline, timedOut);
    if (timedOut) {
      worker.Discard();
      SetLastError(KVN_ERROR_DECODE_TIMEOUT);
      return false;
    }
    const auto reply = answer ? RecordOf<TReply>(answer->Bytes) : std::nullopt;
    if (!reply || !worker->Output.Follow(reply->OutputSize)) {
      if (worker.Discard() == TExit::ParentGone && served) continue;
      break;
    }
    ++worker->Steps;
    switch (reply->Status) {
      case TStatus::OutOfMemory:
        // A worker that ran out of memory is not trusted with the next picture.
        worker.Discard();
        SetLastError(KVN_ERROR_DECODE_MEMORY);
        return false;
      case TStatus::TooManyPixels:
        SetLastError(KVN_ERROR_TOO_MANY_PIXELS);
        return false;
      default:
        return use(*reply, worker->Output);
    }
  }
  SetLastError(KVN_ERROR_DECODER_CRASHED);
  return false;
}

int FileDescriptor(const Korvane::TSourceFile& file) {
  return file.File != nullptr && file.File != INVALID_HANDLE_VALUE ? KorvaneFileDescriptor(file.File) : -1;
}

}  // namespace isolation
