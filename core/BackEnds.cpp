// The three back ends as records of the one shape, on top of their own public
// functions. Each applies its own rules to the result record here.
#include "core/BackEnds.h"

#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "streams/ReadMemoryStream.h"
#include "wic/WICImageLoader.h"

#include <array>
#include <utility>

namespace Korvane {

namespace {

// LibRaw and the imaging component decode at full size; their results are
// fitted afterwards.
void PostRescale(vcl::TBitmap& bitmap, const TLoadOptions& options) {
  if (options.LoadWidth != 0 && options.LoadHeight != 0)
    FreeImageLoader::FIRescaleBitmap(bitmap, options.LoadWidth, options.LoadHeight, options.Resampler,
                                     options.KeepAspectRatio, options.DontResizeSmaller);
}

// --- LibRaw: camera RAW files only by name, always reported as format RAW ---

bool LibRawDecoded(bool decoded, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  if (!decoded) return false;
  result.ImageFormat = FreeImage::FIF_RAW;
  PostRescale(bitmap, options);
  return true;
}

bool LibRawFile(const TSourceFile& file, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  return LibRawLoader::IsRAWFile(file.Name) &&
         LibRawDecoded(LibRawLoader::LibRawLoadImageFromHandle(file.File, bitmap, options.RAWHalfSize,
                                                               options.RAWUseCWB, result.OriginalWidth,
                                                               result.OriginalHeight),
                       bitmap, options, result);
}

bool LibRawMemory(const void* data, std::uint64_t size, vcl::TBitmap& bitmap, const TLoadOptions& options,
                  TLoadResult& result) {
  return LibRawDecoded(LibRawLoader::LibRawLoadImageFromMemory(data, size, bitmap, options.RAWHalfSize,
                                                               options.RAWUseCWB, result.OriginalWidth,
                                                               result.OriginalHeight),
                       bitmap, options, result);
}

bool LibRawStream(vcl::TStream& stream, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  return LibRawDecoded(LibRawLoader::LibRawLoadImageFromStream(stream, bitmap, options.RAWHalfSize,
                                                               options.RAWUseCWB, result.OriginalWidth,
                                                               result.OriginalHeight),
                       bitmap, options, result);
}

bool LibRawInfo(const TSourceFile& file, TImageInfo& info, TImageDetails* details) {
  if (!LibRawLoader::IsRAWFile(file.Name)) return false;
  if (details == nullptr) {
    if (!LibRawLoader::LibRawImageInfoFromHandle(file.File, info.Width, info.Height)) return false;
  } else {
    LibRawLoader::TLibRawDetails raw;
    if (!LibRawLoader::LibRawImageInfoExFromHandle(file.File, info.Width, info.Height, raw)) return false;
    details->Orientation = raw.Orientation;
    details->CameraMake = std::move(raw.Make);
    details->CameraModel = std::move(raw.Model);
    details->RawBitDepth = raw.RawBitDepth;
  }
  info.ImageFormat = FreeImage::FIF_RAW;
  return true;
}

// --- FreeImage: writes the format it detected even when it fails; its
// pictures carry straight alpha ---

// The largest block FreeImage's memory streams take.
constexpr std::int64_t MaxFreeImageBlock = 0xFFFFFFFF;

bool FreeImageDecoded(bool decoded, vcl::TBitmap& bitmap) {
  if (decoded) bitmap.SetAlphaFormat(vcl::afDefined);
  return decoded;
}

bool FreeImageFile(const TSourceFile& file, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  return FreeImageDecoded(
      FreeImageLoader::FILoadImageFromHandle(file.File, file.Name, bitmap, options.LoadWidth, options.LoadHeight,
                                             options.Resampler, result.OriginalWidth, result.OriginalHeight,
                                             options.KeepAspectRatio, options.DontResizeSmaller, result.ImageFormat,
                                             result.OriginalBitDepth, options.JPEGReducedMaxWidth),
      bitmap);
}

bool FreeImageMemory(const void* data, std::uint64_t size, vcl::TBitmap& bitmap, const TLoadOptions& options,
                     TLoadResult& result) {
  return FreeImageDecoded(
      FreeImageLoader::FILoadImageFromMemory(data, size, bitmap, options.LoadWidth, options.LoadHeight,
                                             options.Resampler, options.KeepAspectRatio, options.DontResizeSmaller,
                                             result.OriginalWidth, result.OriginalHeight, result.OriginalBitDepth,
                                             result.ImageFormat, options.JPEGReducedMaxWidth),
      bitmap);
}

bool FreeImageStream(vcl::TStream& stream, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  // A memory stream reaches FreeImage in place, wherever its position stands.
  if (auto* memory = dynamic_cast<vcl::TMemoryStream*>(&stream))
    return FreeImageMemory(memory->Memory(), static_cast<std::uint64_t>(memory->Size()), bitmap, options, result);
  // Any other stream is copied once, from its beginning, in bounded pieces
  // into a block that grows with what arrives. A read error, a stream that
  // ends before the size it claims, or more than FreeImage takes (4 GiB - 1
  // bytes, as for memory blocks) fails this step alone: the chain goes on.
  try {
    stream.SetPosition(0);
  } catch (...) {
    return false;
  }
  const auto copy = vcl::ReadRestOfStream(stream, MaxFreeImageBlock);
  if (!copy) return false;
  return FreeImageMemory(copy->Data.get(), static_cast<std::uint64_t>(copy->Size), bitmap, options, result);
}

bool FreeImageInfo(const TSourceFile& file, TImageInfo& info, TImageDetails* details) {
  if (details == nullptr)
    return FreeImageLoader::FIImageInfoFromHandle(file.File, file.Name, info.ImageFormat, info.Width, info.Height,
                                                  info.BitDepth);
  FreeImageLoader::TFIDetails found;
  if (!FreeImageLoader::FIImageInfoFromHandle(file.File, file.Name, info.ImageFormat, info.Width, info.Height,
                                              info.BitDepth, &found))
    return false;
  details->Orientation = found.Orientation;
  details->HasICCProfile = found.HasICCProfile;
  details->ICCDescription = std::move(found.ICCDescription);
  details->Pages = found.Pages;
  return true;
}

// --- The imaging component: its container mapped to a format code where one
// exists; the header query leaves the format alone ---

template <class Load>
bool WICDecode(Load&& load, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  vcl::TWICImageFormat format = vcl::wifOther;
  if (!load(format)) return false;
  result.ImageFormat = WICFormatToFIF(format);
  PostRescale(bitmap, options);
  return true;
}

bool WICFile(const TSourceFile& file, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  return WICDecode(
      [&](vcl::TWICImageFormat& format) {
        return WICImageLoader::WICLoadImageFromHandle(file.File, file.Name, bitmap, result.OriginalWidth,
                                                      result.OriginalHeight, result.OriginalBitDepth, format,
                                                      result.Container);
      },
      bitmap, options, result);
}

bool WICStream(vcl::TStream& stream, vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
  return WICDecode(
      [&](vcl::TWICImageFormat& format) {
        return WICImageLoader::WICLoadImageFromStream(stream, bitmap, result.OriginalWidth, result.OriginalHeight,
                                                      result.OriginalBitDepth, format, result.Container);
      },
      bitmap, options, result);
}

bool WICMemory(const void* data, std::uint64_t size, vcl::TBitmap& bitmap, const TLoadOptions& options,
               TLoadResult& result) {
  // The caller's block is read in place, not copied.
  ReadMemoryStream::TReadMemoryStream stream(data, static_cast<std::int64_t>(size));
  return WICStream(stream, bitmap, options, result);
}

// The imaging component tells size and depth only.
bool WICInfo(const TSourceFile& file, TImageInfo& info, TImageDetails*) {
  return WICImageLoader::WICImageInfoFromHandle(file.File, file.Name, info.Width, info.Height, info.BitDepth);
}

constexpr std::array<TBackEnd, 3> Table{{
    {lkLibRAW, LibRawFile, LibRawMemory, LibRawStream, LibRawInfo},
    {lkFreeImage, FreeImageFile, FreeImageMemory, FreeImageStream, FreeImageInfo},
    {lkWIC, WICFile, WICMemory, WICStream, WICInfo},
}};

}  // namespace

std::span<const TBackEnd> BackEnds() { return Table; }

}  // namespace Korvane
