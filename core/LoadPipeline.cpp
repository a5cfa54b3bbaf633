// The back-end chain: LibRaw, FreeImage, WIC, first success wins.
#include "core/Korvane.h"
#include "files/FileReplace.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "streams/ReadMemoryStream.h"
#include "wic/WICImageLoader.h"

#include <algorithm>
#include <memory>

namespace Korvane {

namespace {

// Largest piece in which a non-memory stream is copied for FreeImage.
constexpr std::int64_t StreamCopyPiece = 1048576;
// The largest block FreeImage's memory streams take.
constexpr std::int64_t MaxFreeImageBlock = 0xFFFFFFFF;

// LibRaw and WIC decode at full size; their results are fitted afterwards.
void PostRescale(vcl::TBitmap& bitmap, const TLoadOptions& options) {
  if (options.LoadWidth != 0 && options.LoadHeight != 0)
    FreeImageLoader::FIRescaleBitmap(bitmap, options.LoadWidth, options.LoadHeight, options.Resampler,
                                     options.KeepAspectRatio, options.DontResizeSmaller);
}

// Runs the chain for one input kind. Each step is called only when its back
// end is enabled and nothing has succeeded yet; the LibRaw step decides for
// itself whether it applies (file names must be RAW names).
template <class LibRawStep, class FreeImageStep, class WICStep>
bool RunChain(vcl::TBitmap& bitmap, const TLoadOptions& callerOptions, TLoadResult& result, LibRawStep libRaw,
              FreeImageStep freeImage, WICStep wic) {
  const TLoadOptions options = callerOptions;
  ClearLoadResult(result);
  bool loaded = false;

  if (options.Loaders.Contains(lkLibRAW) && libRaw(options, result)) {
    loaded = true;
    result.ImageFormat = FreeImage::FIF_RAW;
    result.LoaderUsed = lkLibRAW;
    PostRescale(bitmap, options);
  }

  if (!loaded && options.Loaders.Contains(lkFreeImage) && freeImage(options, result)) {
    loaded = true;
    bitmap.SetAlphaFormat(vcl::afDefined);
    result.LoaderUsed = lkFreeImage;
  }

  if (!loaded && options.Loaders.Contains(lkWIC)) {
    vcl::TWICImageFormat wicFormat = vcl::wifOther;
    if (wic(result, wicFormat)) {
      loaded = true;
      result.ImageFormat = WICFormatToFIF(wicFormat);
      result.LoaderUsed = lkWIC;
      PostRescale(bitmap, options);
    }
  }
  return loaded;
}

bool FreeImageFromMemory(const void* data, std::uint64_t size, vcl::TBitmap& bitmap, const TLoadOptions& options,
                         TLoadResult& result) {
  return FreeImageLoader::FILoadImageFromMemory(data, size, bitmap, options.LoadWidth, options.LoadHeight,
                                                options.Resampler, options.KeepAspectRatio,
                                                options.DontResizeSmaller, result.OriginalWidth,
                                                result.OriginalHeight, result.OriginalBitDepth, result.ImageFormat,
                                                options.JPEGReducedMaxWidth);
}

}  // namespace

bool LoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap) {
  TLoadResult result{};
  ClearLoadResult(result);
  return LoadImageEx(FileName, Bitmap, DefaultLoadOptions(), result);
}

bool LoadImageEx(std::u16string_view FileName, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                 TLoadResult& Result) {
  // Each back end opens the name: a FIFO would hold the first one until a
  // writer came, and a folder or device is no image.
  if (files::IsSpecialFile(FileName)) {
    ClearLoadResult(Result);
    return false;
  }
  return RunChain(
      Bitmap, Options, Result,
      [&](const TLoadOptions& options, TLoadResult& result) {
        return LibRawLoader::IsRAWFile(FileName) &&
               LibRawLoader::LibRawLoadImage(FileName, Bitmap, options.RAWHalfSize, options.RAWUseCWB,
                                             result.OriginalWidth, result.OriginalHeight);
      },
      [&](const TLoadOptions& options, TLoadResult& result) {
        return FreeImageLoader::FILoadImage(FileName, Bitmap, options.LoadWidth, options.LoadHeight,
                                            options.Resampler, result.OriginalWidth, result.OriginalHeight,
                                            options.KeepAspectRatio, options.DontResizeSmaller, result.ImageFormat,
                                            result.OriginalBitDepth, options.JPEGReducedMaxWidth);
      },
      [&](TLoadResult& result, vcl::TWICImageFormat& format) {
        return WICImageLoader::WICLoadImage(FileName, Bitmap, result.OriginalWidth, result.OriginalHeight,
                                            result.OriginalBitDepth, format, result.Container);
      });
}

bool LoadImageFromMemory(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap) {
  TLoadResult result{};
  ClearLoadResult(result);
  return LoadImageFromMemoryEx(Data, Size, Bitmap, DefaultLoadOptions(), result);
}

bool LoadImageFromMemoryEx(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                           TLoadResult& Result) {
  return RunChain(
      Bitmap, Options, Result,
      [&](const TLoadOptions& options, TLoadResult& result) {
        return LibRawLoader::LibRawLoadImageFromMemory(Data, Size, Bitmap, options.RAWHalfSize, options.RAWUseCWB,
                                                       result.OriginalWidth, result.OriginalHeight);
      },
      [&](const TLoadOptions& options, TLoadResult& result) {
        return FreeImageFromMemory(Data, Size, Bitmap, options, result);
      },
      [&](TLoadResult& result, vcl::TWICImageFormat& format) {
        // The caller's block is read in place, not copied.
        ReadMemoryStream::TReadMemoryStream stream(Data, static_cast<std::int64_t>(Size));
        return WICImageLoader::WICLoadImageFromStream(stream, Bitmap, result.OriginalWidth, result.OriginalHeight,
                                                      result.OriginalBitDepth, format, result.Container);
      });
}

bool LoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap) {
  TLoadResult result{};
  ClearLoadResult(result);
  return LoadImageFromStreamEx(Stream, Bitmap, DefaultLoadOptions(), result);
}

bool LoadImageFromStreamEx(vcl::TStream& Stream, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                           TLoadResult& Result) {
  return RunChain(
      Bitmap, Options, Result,
      [&](const TLoadOptions& options, TLoadResult& result) {
        return LibRawLoader::LibRawLoadImageFromStream(Stream, Bitmap, options.RAWHalfSize, options.RAWUseCWB,
                                                       result.OriginalWidth, result.OriginalHeight);
      },
      [&](const TLoadOptions& options, TLoadResult& result) {
        // A memory stream reaches FreeImage in place, wherever its position
        // stands.
        if (auto* memory = dynamic_cast<vcl::TMemoryStream*>(&Stream))
          return FreeImageFromMemory(memory->Memory(), static_cast<std::uint64_t>(memory->Size()), Bitmap, options,
                                     result);
        // Any other stream is copied once, from its beginning, in bounded
        // pieces; its read errors reach the caller.
        const std::int64_t size = Stream.Size();
        // FreeImage takes at most 4 GiB - 1 bytes, as for memory blocks; a
        // stream that claims more is not copied at all.
        if (size < 0 || size > MaxFreeImageBlock) return false;
        Stream.SetPosition(0);
        // Not zero-filled first: the reads fill all of it or raise.
        const auto copy = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(size));
        for (std::int64_t done = 0; done < size;) {
          const std::int64_t piece = std::min(StreamCopyPiece, size - done);
          Stream.ReadBuffer(copy.get() + done, piece);
          done += piece;
        }
        return FreeImageFromMemory(copy.get(), static_cast<std::uint64_t>(size), Bitmap, options, result);
      },
      [&](TLoadResult& result, vcl::TWICImageFormat& format) {
        return WICImageLoader::WICLoadImageFromStream(Stream, Bitmap, result.OriginalWidth, result.OriginalHeight,
                                                      result.OriginalBitDepth, format, result.Container);
      });
}

}  // namespace Korvane
