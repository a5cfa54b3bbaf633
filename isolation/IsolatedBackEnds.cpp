/*
 * Runs each back-end step through Exchange: four kinds of function pack their arguments into a
 * TRequest, hand over the file, block or stream, and unpack the reply into the caller's objects.
 * The three loading functions share LoadRequest and Load; the header query builds its own request,
 * as it has no bitmap. Each function is instantiated per table index, which travels in the request
 * to pick the worker's back end, so the rows here must stay in the order of the worker's table.
 */
#include "isolation/IsolatedBackEnds.h"

#include "isolation/Exchange.h"
#include "isolation/Picture.h"
#include "isolation/Settings.h"

#include <array>
#include <cstdint>

namespace isolation {

namespace {

using Korvane::TBackEnd;
using Korvane::TImageInfo;
using Korvane::TLoadOptions;
using Korvane::TLoadResult;
using Korvane::TSourceFile;

// The result so far and the bitmap's properties go along as well as the options, because a back
// end may leave them as they are and the reply then overwrites the caller's copies.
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
  // Held across the whole exchange, so the canvas stays locked until the picture has been
  // imported.
  const vcl::TCanvasLock lock(bitmap.Canvas());
  return Exchange(request, input, [&](const TReply& reply, TSharedRegion& output) {
    // Position and result are taken before the status is looked at, so a step that failed in its
    // back end still reports them. Without a usable reply this code doesn't run and both keep
    // their old values.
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
  // Where size_t has 32 bits, the cast below would cut 5 GiB to 1 GiB, so such a block is refused
  // first.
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
  // The worker sees only a copy of the bytes, so the kind of stream has to be told.
  request.MemoryStream = dynamic_cast<vcl::TMemoryStream*>(&stream) != nullptr;
  // Starts as the old position: if no reply comes, the stream is put back where it stood, although
  // reading it for the worker has moved it.
  std::int64_t position = request.StreamPosition;
  const bool loaded = Load(request, TInput{{}, -1, {}, &stream}, bitmap, result, &position);
  // Done after a failed load too; a stream that can't be positioned fails the call even when the
  // picture was loaded.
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
    // Replaced whatever the status, like the result of a load.
    info = reply.Info;
    if (details != nullptr) *details = DetailsOf(reply.Details);
    return reply.Status == TStatus::Succeeded;
  });
}

// The index is a template argument because the signatures of the four functions have no place for
// it.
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
