#include "isolation/IsolatedConversions.h"

#include "files/FileReplace.h"
#include "isolation/Exchange.h"
#include "isolation/Settings.h"
#include "win32/kernel.h"

namespace isolation {

namespace {

// Writes the worker's encoded file straight from its output region. A write
// that fails says so in the thread's last error, as in process.
bool WriteEncoded(const TReply& reply, const TSharedRegion& output, std::u16string_view destination) {
  // The size is the worker's claim, so it is held against the region before first() relies on it;
  // an empty encoding counts as a failure.
  if (reply.Status != TStatus::Succeeded || reply.EncodedSize == 0 || reply.EncodedSize > output.Size()) return false;
  // WriteWholeFile's return value tests true on failure, hence the negation.
  if (!files::WriteWholeFile(destination, output.Bytes().first(static_cast<std::size_t>(reply.EncodedSize))))
    return true;
  SetLastError(ERROR_WRITE_FAULT);
  return false;
}

TRequest ConversionRequest(TOperation operation) {
  TRequest request{};
  request.Operation = operation;
  request.MaxPixels = Limits().MaxPixels;
  return request;
}

}  // namespace

bool IsolatedConvert(const Korvane::TConversion& Request, const Korvane::TSourceFile& Source,
                     Korvane::TConversionResult& Result) {
  // Set when a worker answered that its back ends could not convert the
  // source (not for a worker's reason or a failed write).
  bool unconverted = false;
  const auto convert = [&](Korvane::TLoaderKinds loaders) {
    Korvane::TConversion part = Request;
    part.Loaders = loaders;
    TRequest request = ConversionRequest(TOperation::Convert);
    request.Convert = ConvertRecord(part);
    unconverted = false;
    return Exchange(request, TInput{Source.Name, FileDescriptor(Source), {}},
                    [&](const TReply& reply, const TSharedRegion& output) {
                      unconverted = reply.Status == TStatus::Failed;
                      if (!WriteEncoded(reply, output, Request.DestFileName)) return false;
                      Result = reply.Conversion;
                      return true;
                    });
  };
  // The imaging component, the last resort, in a worker of its own kind
  // when the others could not convert the source.
  Korvane::TLoaderKinds first;
  for (const auto kind : {Korvane::lkLibRAW, Korvane::lkFreeImage})
    if (Request.Loaders.Contains(kind)) first.Include(kind);
  if (!first.Empty()) {
    if (convert(first)) return true;
    if (!unconverted) return false;
  }
  return Request.Loaders.Contains(Korvane::lkWIC) && convert({Korvane::lkWIC});
}

bool IsolatedRescaleSave(const Korvane::TSourceFile& Source, std::u16string_view DestFileName,
                         const Korvane::TRescaleSave& Request) {
  TRequest request = ConversionRequest(TOperation::RescaleSave);
  request.Rescale = Request;
  return Exchange(request, TInput{Source.Name, FileDescriptor(Source), {}},
                  [&](const TReply& reply, const TSharedRegion& output) {
                    return WriteEncoded(reply, output, DestFileName);
                  });
}

}  // namespace isolation
