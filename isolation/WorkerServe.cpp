#include "isolation/WorkerServe.h"

#include "core/Conversions.h"
#include "isolation/Picture.h"
#include "streams/ReadMemoryStream.h"
#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "win32/kernel.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace isolation {

namespace {

using Korvane::TBackEnd;

// A memory stream over the input region, read only: it owns no block, and
// any write raises.
class TBorrowedMemoryStream : public vcl::TMemoryStream {
 public:
  TBorrowedMemoryStream(void* memory, std::int64_t size) { SetPointer(memory, size); }
  std::int32_t Write(const void*, std::int32_t) override { throw vcl::EWriteError("Stream write error"); }
  std::int64_t Write64(const void*, std::int64_t) override { throw vcl::EWriteError("Stream write error"); }
  void SetSize(std::int64_t) override { throw vcl::EWriteError("Stream write error"); }
};

// What a bitmap can hold anyway: every back end refuses a larger picture
// before decoding it.
constexpr std::uint64_t BitmapPixels = 0x7FFFFFFFull / 4;

// A stricter limit than the bitmap's: the back end's own header query says
// what the file claims before anything is decoded.
bool ClaimsTooMuch(const TBackEnd& backEnd, const Korvane::TSourceFile& file, std::uint64_t maxPixels) {
  if (maxPixels >= BitmapPixels) return false;
  Korvane::TImageInfo info{-1, 0, 0, 0};
  return backEnd.Info(file, info, nullptr) && info.Width > 0 && info.Height > 0 &&
         static_cast<std::uint64_t>(info.Width) * static_cast<std::uint64_t>(info.Height) > maxPixels;
}

// The same for a memory block or the rest of a stream: the back ends read
// headers from files alone, so the bytes go into an anonymous file first
// (only when a stricter limit is set). On Windows, where no anonymous file
// comes without a name, blocks meet the bitmap's limit alone.
bool BlockClaimsTooMuch(const TBackEnd& backEnd, std::span<const std::byte> bytes, std::uint64_t maxPixels) {
  if (maxPixels >= BitmapPixels) return false;
#ifdef _WIN32
  (void)backEnd;
  (void)bytes;
  return false;
#else
  TUniqueFd fd(::memfd_create("korvane-claim", MFD_CLOEXEC));
  if (fd.Get() < 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  if (::lseek(fd.Get(), 0, SEEK_SET) != 0) return false;
  vcl::TFileHandle file(KorvaneFileFromDescriptor(fd.Release()));
  if (file.get() == INVALID_HANDLE_VALUE) {
    (void)file.release();
    return false;
  }
  return ClaimsTooMuch(backEnd, Korvane::TSourceFile{u"", file.get()}, maxPixels);
#endif
}

// A conversion's source checked as the header query would: by the first of
// its back ends that reads the header.
bool SourceClaimsTooMuch(const Korvane::TSourceFile& file, Korvane::TLoaderKinds loaders, std::uint64_t maxPixels) {
  if (maxPixels >= BitmapPixels) return false;
  for (const TBackEnd& backEnd : Korvane::BackEnds()) {
    Korvane::TImageInfo info{-1, 0, 0, 0};
    if (!loaders.Contains(backEnd.Kind) || !backEnd.Info(file, info, nullptr)) continue;
    return info.Width > 0 && info.Height > 0 &&
           static_cast<std::uint64_t>(info.Width) * static_cast<std::uint64_t>(info.Height) > maxPixels;
  }
  return false;
}

// A conversion: the encoded file goes into the output region, for the caller
// to write.
TStatus Convert(const TRequest& request, const Korvane::TSourceFile& file, TSharedRegion& output, TReply& reply) {
  const FreeImageLoader::TEncodedSink sink = [&](std::span<const std::byte> bytes) {
    if (!output.Reserve(bytes.size())) return false;
    std::memcpy(output.Bytes().data(), bytes.data(), bytes.size());
    reply.EncodedSize = bytes.size();
    return true;
  };
  bool converted = false;
  if (request.Operation == TOperation::Convert) {
    const Korvane::TConversion conversion = ConversionOf(request.Convert, file.Name);
    if (SourceClaimsTooMuch(file, conversion.Loaders, request.MaxPixels)) return TStatus::TooManyPixels;
    converted = Korvane::ConvertOpenFile(conversion, file, sink, reply.Conversion);
  } else {
    if (SourceClaimsTooMuch(file, {Korvane::lkFreeImage}, request.MaxPixels)) return TStatus::TooManyPixels;
    converted = Korvane::LoadRescaleEncode(file, request.Rescale, sink);
  }
  return converted && reply.EncodedSize > 0 ? TStatus::Succeeded : TStatus::Failed;
}

TStatus Step(const TRequest& request, std::u16string_view name, HANDLE handle, TSharedRegion& input,
             TSharedRegion& output, TReply& reply) {
  const Korvane::TSourceFile file{name, handle};
  if (request.Operation == TOperation::Convert || request.Operation == TOperation::RescaleSave)
    return Convert(request, file, output, reply);
  const TBackEnd& backEnd = Korvane::BackEnds()[request.BackEnd];
  if (request.Operation == TOperation::Info) {
    Korvane::TImageDetails details;
    const bool answered = backEnd.Info(file, reply.Info, request.WithDetails ? &details : nullptr);
    if (request.WithDetails) reply.Details = DetailsRecord(details);
    return answered ? TStatus::Succeeded : TStatus::Failed;
  }
  if (request.Operation != TOperation::LoadFile &&
      (request.InputSize > SIZE_MAX || !input.Follow(request.InputSize)))
    return TStatus::Failed;
  // The bitmap starts with the caller's properties, which a back end may
  // leave as they are.
  vcl::TBitmap bitmap;
  if (request.PixelFormat >= vcl::pfDevice && request.PixelFormat < vcl::pfCustom)
    bitmap.SetPixelFormat(static_cast<vcl::TPixelFormat>(request.PixelFormat));
  bitmap.SetAlphaFormat(static_cast<vcl::TAlphaFormat>(request.AlphaFormat));
  bitmap.SetTransparent(request.Transparent);
  bool loaded = false;
  switch (request.Operation) {
    case TOperation::LoadFile:
      if (ClaimsTooMuch(backEnd, file, request.MaxPixels)) return TStatus::TooManyPixels;
      loaded = backEnd.LoadFile(file, bitmap, request.Options, reply.Result);
      break;
    case TOperation::LoadMemory:
      if (BlockClaimsTooMuch(backEnd, input.Bytes().first(request.InputSize), request.MaxPixels))
        return TStatus::TooManyPixels;
      loaded = backEnd.LoadMemory(input.Bytes().data(), request.InputSize, bitmap, request.Options, reply.Result);
      break;
    case TOperation::LoadStream: {
      // The copy as the kind of stream the caller has: a back end reads a
      // memory stream in place, any other from its beginning.
      const auto size = static_cast<std::int64_t>(request.InputSize);
      TBorrowedMemoryStream memory(input.Bytes().data(), size);
      ReadMemoryStream::TReadMemoryStream other(input.Bytes().data(), size);
      vcl::TStream& stream = request.MemoryStream ? static_cast<vcl::TStream&>(memory) : other;
      stream.SetPosition(request.StreamPosition);
      {
        // Back ends read a stream from its beginning or from where it stands
        // (an earlier step may have left it at its end): both are checked.
        const auto whole = input.Bytes().first(request.InputSize);
        if (BlockClaimsTooMuch(backEnd, whole, request.MaxPixels) ||
            (request.StreamPosition > 0 && request.StreamPosition < size &&
             BlockClaimsTooMuch(backEnd, whole.subspan(request.StreamPosition), request.MaxPixels)))
          return TStatus::TooManyPixels;
      }
      loaded = backEnd.LoadStream(stream, bitmap, request.Options, reply.Result);
      reply.StreamPosition = stream.Position();
      break;
    }
    default:
      return TStatus::Failed;
  }
  if (!loaded) return TStatus::Failed;
  return ExportPicture(bitmap, output, reply.Picture) ? TStatus::Succeeded : TStatus::Failed;
}

}  // namespace

TReply Run(TMessage& message, TSharedRegion& input, TSharedRegion& output) {
  TReply reply{};
  reply.Status = TStatus::Failed;
  const auto request = RecordOf<TRequest>(message.Bytes);
  if (!request || request->BackEnd >= Korvane::BackEnds().size() ||
      message.Bytes.size() != sizeof(TRequest) + std::size_t{request->NameLength} * sizeof(char16_t))
    return reply;
  std::u16string name(request->NameLength, u'\0');
  std::memcpy(name.data(), message.Bytes.data() + sizeof(TRequest), name.size() * sizeof(char16_t));
  // The caller's open file, if one came: read through this handle alone.
  vcl::TFileHandle file;
  if (!message.Fds.empty()) file.reset(KorvaneFileFromDescriptor(message.Fds.front().Release()));
  if (file.get() == INVALID_HANDLE_VALUE) (void)file.release();
  reply.Result = request->Result;
  reply.Info = request->Info;
  reply.StreamPosition = request->StreamPosition;
  try {
    reply.Status = Step(*request, name, file.get(), input, output, reply);
  } catch (const std::bad_alloc&) {
    reply.Status = TStatus::OutOfMemory;
  } catch (const vcl::EOutOfMemory&) {
    reply.Status = TStatus::OutOfMemory;
  } catch (...) {
    reply.Status = TStatus::Failed;
  }
  return reply;
}

int Serve(int socket, int inputFd, int outputFd) {
  TSharedRegion input = TSharedRegion::Adopt(TUniqueFd(inputFd));
  TSharedRegion output = TSharedRegion::Adopt(TUniqueFd(outputFd));
  for (;;) {
    auto message = ReceiveMessage(socket);
    if (!message) return 0;
    TReply reply = Run(*message, input, output);
    reply.OutputSize = output.Size();
    if (!SendMessage(socket, std::as_bytes(std::span(&reply, 1)), {})) return 1;
  }
}

}  // namespace isolation
