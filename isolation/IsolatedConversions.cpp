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
  if (reply.Status != TStatus::Succeeded || reply.EncodedSize == 0 || reply.EncodedSize > output.Size()) return false;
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
  const auto convert = [&](Korvane::TLoaderKinds loaders) {
    Korvane::TConversion part = Request;
    part.Loaders = loaders;
    TRequest request = ConversionRequest(TOperation::Convert);
    request.Convert = ConvertRecord(part);
    return Exchange(request, TInput{Source.Name, FileDescriptor(Source), {}},
                    [&](const TReply& reply, const TSharedRegion& output) {
                      if (!WriteEncoded(reply, output, Request.DestFileName)) return false;
                      Result = reply.Conversion;
                      return true;
                    });
  };
  // The imaging component, the last resort, in a worker of its own kind
  // when the others could not convert the source (and no worker's reason or
  // failed write ended the conversion).
  Korvane::TLoaderKinds first;
  for (const auto kind : {Korvane::lkLibRAW, Korvane::lkFreeImage})
    if (Request.Loaders.Contains(kind)) first.Include(kind);
  if (!first.Empty() && convert(first)) return true;
  if (!Request.Loaders.Contains(Korvane::lkWIC) || GetLastError() != ERROR_SUCCESS) return false;
  return convert({Korvane::lkWIC});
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
