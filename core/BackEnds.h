// The decoding back ends in one shape: each is a record of plain functions
// (load from a file, a memory block or a stream, and the header query), and
// the load chain and the header query walk one table of them in order.
#pragma once

#include "core/Korvane.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace Korvane {

// An image file handed to a back end: open for reading, which the back end
// reads through the handle alone, and its name, which drives the name rules
// (camera RAW extensions, FreeImage's extension rules, the imaging
// component's hint for formats without a signature). The handle is null for
// a name that could not be opened: every back end then fails by its own
// rules (FreeImage still reports the format the name gives).
struct TSourceFile {
  std::u16string_view Name;
  HANDLE File;
};

// What a header query reports.
struct TImageInfo {
  int ImageFormat;  // FreeImage format code, -1 unknown
  int Width;
  int Height;
  int BitDepth;     // 0 when the back end reports none
};

// One back end. Every load writes the result record by the back end's own
// rules and fills the bitmap; true when it produced the image. LoaderUsed is
// the chain's to write.
struct TBackEnd {
  TLoaderKind Kind;
  bool (*LoadFile)(const TSourceFile& File, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                   TLoadResult& Result);
  bool (*LoadMemory)(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                     TLoadResult& Result);
  bool (*LoadStream)(vcl::TStream& Stream, vcl::TBitmap& Bitmap, const TLoadOptions& Options, TLoadResult& Result);
  // The header query; with Details, also what the back end knows beyond
  // format, size and depth (orientation, colour profile, pages, camera).
  bool (*Info)(const TSourceFile& File, TImageInfo& Info, TImageDetails* Details);
};

// LibRaw, FreeImage, the imaging component: the order a load tries them.
std::span<const TBackEnd> BackEnds();

}  // namespace Korvane
