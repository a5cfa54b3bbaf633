// The back-end chain: the table of back ends in order, first success wins.
#include "core/BackEnds.h"
#include "core/ChainBackEnds.h"
#include "core/Korvane.h"
#include "vcl/Classes.h"
#include "win32/kernel.h"

namespace Korvane {

namespace {

// Runs the chain for one input kind: `load` calls one back end's load for
// that kind. A back end is tried only when it is enabled and nothing has
// succeeded yet; the LibRaw back end decides for itself whether a file
// applies (its name must be a RAW name).
template <class Load>
bool RunChain(const TLoadOptions& callerOptions, TLoadResult& result, Load load) {
  // A copy: the result record may share memory with the caller's options.
  const TLoadOptions options = callerOptions;
  ClearLoadResult(result);
  // A failure's reason, when a worker gives one, is this call's alone.
  SetLastError(ERROR_SUCCESS);
  for (const TBackEnd& backEnd : ChainBackEnds()) {
    if (!options.Loaders.Contains(backEnd.Kind) || !load(backEnd, options, result)) continue;
    result.LoaderUsed = backEnd.Kind;
    return true;
  }
  return false;
}

}  // namespace

bool LoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap) {
  TLoadResult result{};
  ClearLoadResult(result);
  return LoadImageEx(FileName, Bitmap, DefaultLoadOptions(), result);
}

bool LoadImageEx(std::u16string_view FileName, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                 TLoadResult& Result) {
  // The file is opened once, here, and every back end reads it through
  // that handle. A folder, FIFO or device is no image: refused at once.
  bool noRegularFile = false;
  const vcl::TFileHandle opened = vcl::OpenFileToRead(FileName, &noRegularFile);
  if (noRegularFile) {
    ClearLoadResult(Result);
    return false;
  }
  const TSourceFile file{FileName, opened.get()};
  return RunChain(Options, Result, [&](const TBackEnd& backEnd, const TLoadOptions& options, TLoadResult& result) {
    return backEnd.LoadFile(file, Bitmap, options, result);
  });
}

bool LoadImageFromMemory(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap) {
  TLoadResult result{};
  ClearLoadResult(result);
  return LoadImageFromMemoryEx(Data, Size, Bitmap, DefaultLoadOptions(), result);
}

bool LoadImageFromMemoryEx(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                           TLoadResult& Result) {
  return RunChain(Options, Result, [&](const TBackEnd& backEnd, const TLoadOptions& options, TLoadResult& result) {
    return backEnd.LoadMemory(Data, Size, Bitmap, options, result);
  });
}

bool LoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap) {
  TLoadResult result{};
  ClearLoadResult(result);
  return LoadImageFromStreamEx(Stream, Bitmap, DefaultLoadOptions(), result);
}

bool LoadImageFromStreamEx(vcl::TStream& Stream, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                           TLoadResult& Result) {
  return RunChain(Options, Result, [&](const TBackEnd& backEnd, const TLoadOptions& options, TLoadResult& result) {
    return backEnd.LoadStream(Stream, Bitmap, options, result);
  });
}

}  // namespace Korvane
