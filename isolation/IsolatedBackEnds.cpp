#include "isolation/IsolatedBackEnds.h"

#include "isolation/Picture.h"
#include "isolation/Protocol.h"
#include "isolation/Settings.h"
#include "isolation/WorkerPool.h"
#include "library/KorvaneErrors.h"
#include "win32/kernel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>
#include <chrono>
#include <cstring>

namespace isolation {

namespace {

using Korvane::TBackEnd;
using Korvane::TImageInfo;
using Korvane::TLoadOptions;
using Korvane::TLoadResult;
using Korvane::TSourceFile;

// The largest stream copy any back end takes (FreeImage's 4 GiB - 1 bytes);
// each back end applies its own smaller limit in the worker.
constexpr std::int64_t MaxStreamCopy = 0xFFFFFFFF;

// Workers tried for one step when those that served before are gone.
constexpr int MaxAttempts = 64;

// What one step sends besides its record.
struct TInput {
  std::u16string_view Name;
  int File = -1;                      // the open file, for file steps
  std::span<const std::byte> Bytes;   // the block, for memory steps
  vcl::TStream* Stream = nullptr;     // the stream, for stream steps
};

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

// The open file a file step hands over (none when the name could not be
// opened: the worker's back end then fails by its own rules).
int FileDescriptor(const TSourceFile& file) {
  return file.File != nullptr && file.File != INVALID_HANDLE_VALUE ? KorvaneFileDescriptor(file.File) : -1;
}

// One step in a worker: `use` takes the reply and the worker's output region
// while the worker is held. False when the step failed for a reason of the
// worker's (the thread's last error then says which) or `use` says so.
template <class Use>
bool Exchange(TRequest request, const TInput& input, Use use) {
  std::vector<std::byte> message(sizeof request + input.Name.size() * sizeof(char16_t));
  if (message.size() > MaxMessage) return false;
  request.NameLength = static_cast<std::uint32_t>(input.Name.size());
  if (!input.Name.empty())
    std::memcpy(message.data() + sizeof request, input.Name.data(), input.Name.size() * sizeof(char16_t));
  // A worker that served before may be gone by now (the thread that started
  // it ended, which ends it): the step goes to the next one, or a fresh one.
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    TWorkerLease worker = AcquireWorker();
    if (!worker) return false;
    const bool served = worker->Steps > 0;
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

TRequest LoadRequest(TOperation operation, std::uint8_t backEnd, const vcl::TBitmap& bitmap,
                     const TLoadOptions& options, const TLoadResult& result) {
  TRequest request{};
  request.Operation = operation;
  request.BackEnd = backEnd;
  request.Options = options;
  request.Result = result;
  request.PixelFormat = bitmap.PixelFormat();
  request.AlphaFormat = bitmap.AlphaFormat();
  request.Transparent = bitmap.Transparent();
  request.MaxPixels = Limits().MaxPixels;
  return request;
}

// A load step: the result record as the back end left it, and on success its
// picture in the caller's bitmap.
bool Load(const TRequest& request, const TInput& input, vcl::TBitmap& bitmap, TLoadResult& result,
          std::int64_t* streamPosition = nullptr) {
  const vcl::TCanvasLock lock(bitmap.Canvas());
  return Exchange(request, input, [&](const TReply& reply, TSharedRegion& output) {
    if (streamPosition != nullptr) *streamPosition = reply.StreamPosition;
    result = reply.Result;
    return reply.Status == TStatus::Succeeded && ImportPicture(reply.Picture, output, bitmap);
  });
}

template <std::uint8_t Index>
bool IsolatedFile(const TSourceFile& file, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  return Load(LoadRequest(TOperation::LoadFile, Index, bitmap, options, result),
              TInput{file.Name, FileDescriptor(file), {}}, bitmap, result);
}

template <std::uint8_t Index>
bool IsolatedMemory(const void* data, std::uint64_t size, vcl::TBitmap& bitmap, const TLoadOptions& options,
                    TLoadResult& result) {
  if (size > SIZE_MAX) return false;
  TRequest request = LoadRequest(TOperation::LoadMemory, Index, bitmap, options, result);
  request.InputSize = size;
  return Load(request, TInput{{}, -1, {static_cast<const std::byte*>(data), static_cast<std::size_t>(size)}},
              bitmap, result);
}

template <std::uint8_t Index>
bool IsolatedStream(vcl::TStream& stream, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  // The whole stream, once, from its beginning, into the worker's region;
  // the worker reads the copy from where the caller's stream stood and says
  // where it left it.
  TRequest request = LoadRequest(TOperation::LoadStream, Index, bitmap, options, result);
  try {
    request.StreamPosition = stream.Position();
  } catch (...) {
    return false;
  }
  request.MemoryStream = dynamic_cast<vcl::TMemoryStream*>(&stream) != nullptr;
  std::int64_t position = request.StreamPosition;
  const bool loaded = Load(request, TInput{{}, -1, {}, &stream}, bitmap, result, &position);
  try {
    stream.SetPosition(position);
  } catch (...) {
    return false;
  }
  return loaded;
}

template <std::uint8_t Index>
bool IsolatedInfo(const TSourceFile& file, TImageInfo& info, Korvane::TImageDetails* details) {
  TRequest request{};
  request.Operation = TOperation::Info;
  request.BackEnd = Index;
  request.Info = info;
  request.MaxPixels = Limits().MaxPixels;
  request.WithDetails = details != nullptr;
  return Exchange(request, TInput{file.Name, FileDescriptor(file), {}}, [&](const TReply& reply, const TSharedRegion&) {
    info = reply.Info;
    if (details != nullptr) *details = DetailsOf(reply.Details);
    return reply.Status == TStatus::Succeeded;
  });
}

template <std::uint8_t Index>
constexpr TBackEnd Isolated(Korvane::TLoaderKind kind) {
  return {kind, IsolatedFile<Index>, IsolatedMemory<Index>, IsolatedStream<Index>, IsolatedInfo<Index>};
}

constexpr std::array<TBackEnd, 3> Table{
    Isolated<0>(Korvane::lkLibRAW),
    Isolated<1>(Korvane::lkFreeImage),
    Isolated<2>(Korvane::lkWIC),
};

}  // namespace

std::span<const TBackEnd> IsolatedBackEnds() { return Table; }

}  // namespace isolation
