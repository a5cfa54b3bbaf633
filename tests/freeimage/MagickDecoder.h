// Files that FreeImage wrote, decoded by another decoder (GraphicsMagick), so
// that a test never checks FreeImage only against itself.
#pragma once

#include <gtest/gtest.h>
#include <magick/api.h>
#include <tiffio.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace magick_testing {

// What GraphicsMagick makes of the first frame of a file.
struct TDecoded {
  std::string Magick;  // the codec that read it: "PNG", "JPEG", "GIF", "TIFF", "WEBP"...
  int Width = 0;
  int Height = 0;
  unsigned Depth = 0;    // bits per sample
  bool Matte = false;    // an alpha channel
  bool Palette = false;  // a colour-mapped picture
  unsigned long Colors = 0;
  // 8-bit R, G, B, A per pixel, rows top-down; A is 255 without a matte.
  std::vector<std::array<unsigned char, 4>> Pixels;
  const std::array<unsigned char, 4>& At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

// GraphicsMagick's TIFF codec leaves libtiff's process-wide message handlers
// reporting into itself, which aborts FreeImage's next TIFF message; libtiff
// gets its handlers back after each read.
class KeepTiffHandlers {
 public:
  KeepTiffHandlers() {
    error_ = TIFFSetErrorHandler(nullptr);
    TIFFSetErrorHandler(error_);
    warning_ = TIFFSetWarningHandler(nullptr);
    TIFFSetWarningHandler(warning_);
  }
  ~KeepTiffHandlers() {
    TIFFSetErrorHandler(error_);
    TIFFSetWarningHandler(warning_);
  }
  KeepTiffHandlers(const KeepTiffHandlers&) = delete;
  KeepTiffHandlers& operator=(const KeepTiffHandlers&) = delete;

 private:
  TIFFErrorHandler error_;
  TIFFErrorHandler warning_;
};

inline void StartMagick() {
  static const bool started = [] {
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception);
    DestroyExceptionInfo(&exception);
    return true;
  }();
  (void)started;
}

// The decoded file, or nothing (with a test failure) when it cannot be read.
inline std::optional<TDecoded> Decode(const std::filesystem::path& path) {
  StartMagick();
  const KeepTiffHandlers tiffHandlers;
  struct Exception {
    ExceptionInfo info;
    Exception() { GetExceptionInfo(&info); }
    ~Exception() { DestroyExceptionInfo(&info); }
  } exception;
  const std::unique_ptr<ImageInfo, decltype(&DestroyImageInfo)> info(CloneImageInfo(nullptr), DestroyImageInfo);
  const std::string name = path.string();
  std::snprintf(info->filename, sizeof info->filename, "%s", name.c_str());
  const std::unique_ptr<Image, decltype(&DestroyImageList)> image(ReadImage(info.get(), &exception.info),
                                                                  DestroyImageList);
  if (image == nullptr) {
    ADD_FAILURE() << "GraphicsMagick cannot read " << name << ": "
                  << (exception.info.reason ? exception.info.reason : "");
    return std::nullopt;
  }
  TDecoded decoded;
  decoded.Magick = image->magick;
  decoded.Width = static_cast<int>(image->columns);
  decoded.Height = static_cast<int>(image->rows);
  decoded.Depth = image->depth;
  decoded.Matte = image->matte != 0;
  decoded.Palette = image->storage_class == PseudoClass;
  decoded.Colors = image->colors;
  decoded.Pixels.resize(image->columns * image->rows);
  if (DispatchImage(image.get(), 0, 0, image->columns, image->rows, "RGBA", CharPixel, decoded.Pixels.data(),
                    &exception.info) != MagickPass) {
    ADD_FAILURE() << "GraphicsMagick cannot hand out the pixels of " << name;
    return std::nullopt;
  }
  // Some readers (BMP) leave the unused opacity of a picture without matte
  // undefined.
  if (!decoded.Matte)
    for (auto& pixel : decoded.Pixels) pixel[3] = 255;
  return decoded;
}

}  // namespace magick_testing
