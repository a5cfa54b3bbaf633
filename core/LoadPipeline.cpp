// The back-end chain: LibRaw, FreeImage, WIC, first success wins.
#include "core/Korvane.h"
#include "files/FileReplace.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "streams/ReadMemoryStream.h"
#include "wic/WICImageLoader.h"

namespace Korvane {

namespace {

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
        // pieces into a block that grows with what arrives. A read error, a
        // stream that ends before the size it claims, or more than FreeImage
        // takes (4 GiB - 1 bytes, as for memory blocks) fails this step
        // alone: the chain goes on.
        try {
          Stream.SetPosition(0);
        } catch (...) {
          return false;
        }
        const auto copy = vcl::ReadRestOfStream(Stream, MaxFreeImageBlock);
        if (!copy) return false;
        return FreeImageFromMemory(copy->Data.get(), static_cast<std::uint64_t>(copy->Size), Bitmap, options, result);
      },
      [&](TLoadResult& result, vcl::TWICImageFormat& format) {
        return WICImageLoader::WICLoadImageFromStream(Stream, Bitmap, result.OriginalWidth, result.OriginalHeight,
                                                      result.OriginalBitDepth, format, result.Container);
      });
}

}  // namespace Korvane
