// The encoding side of the FreeImage back end: bitmaps into files, and
// file-to-file conversion.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/FileReplace.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageEncoder.h"
#include "freeimage/FreeImageMetadata.h"
#include "freeimage/FreeImageSource.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

// Replaces the image by one converted from it (FreeImage's conversions
// always make a new image), releasing the old one at once; false, with no
// image left, when the conversion gave nothing.
bool Replace(TFIBitmapPtr& image, FIBITMAP* converted) {
  image.reset(converted);
  return converted != nullptr;
}

// Where the encoders write: memory that grows as they write, and that they
// may seek in and read back (TIFF does). A write that cannot be stored is
// noted, because some of FreeImage's encoders carry on after one as if it
// had succeeded.
class TEncodedFile {
 public:
  static FreeImageIO IO() { return {Read, Write, Seek, Tell}; }
  std::span<const std::byte> Bytes() const { return bytes_; }
  bool Failed() const { return failed_; }

 private:
  static TEncodedFile& Self(fi_handle handle) { return *static_cast<TEncodedFile*>(handle); }

  static unsigned Write(void* buffer, unsigned size, unsigned count, fi_handle handle) noexcept {
    TEncodedFile& self = Self(handle);
    const std::size_t length = std::size_t{size} * count;
    try {
      if (length > self.bytes_.max_size() - self.position_) throw std::length_error("too large");
      if (self.bytes_.size() < self.position_ + length) self.bytes_.resize(self.position_ + length);
    } catch (...) {
      self.failed_ = true;
      return 0;
    }
    if (length != 0) std::memcpy(self.bytes_.data() + self.position_, buffer, length);
    self.position_ += length;
    return count;
  }

  static unsigned Read(void* buffer, unsigned size, unsigned count, fi_handle handle) noexcept {
    TEncodedFile& self = Self(handle);
    if (size == 0 || self.position_ >= self.bytes_.size()) return 0;
    const std::size_t items = std::min<std::size_t>(count, (self.bytes_.size() - self.position_) / size);
    std::memcpy(buffer, self.bytes_.data() + self.position_, items * size);
    self.position_ += items * size;
    return static_cast<unsigned>(items);
  }

  static int Seek(fi_handle handle, long offset, int origin) noexcept {
    TEncodedFile& self = Self(handle);
    long base = 0;
    if (origin == SEEK_CUR)
      base = static_cast<long>(self.position_);
    else if (origin == SEEK_END)
      base = static_cast<long>(self.bytes_.size());
    else if (origin != SEEK_SET)
      return -1;
    if (offset < -base || offset > std::numeric_limits<long>::max() - base) return -1;
    self.position_ = static_cast<std::size_t>(base + offset);
    return 0;
  }

  static long Tell(fi_handle handle) noexcept { return static_cast<long>(Self(handle).position_); }

  std::vector<std::byte> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

// Encodes into memory, then hands the whole file to the sink (the
// platform's writer, for a named file), so that no failure (of the encoder,
// of a write, of the disk) leaves a damaged file, and nothing is created or
// truncated for a format FreeImage cannot write. A code below 0 or past
// FreeImage's last format names no format at all.
bool Encode(int Format, FIBITMAP* image, int Flags, const TEncodedSink& Sink) {
  if (Format < 0 || Format > FIF_JXR || FI.FreeImage_SaveToHandle == nullptr) return false;
  TEncodedFile encoded;
  FreeImageIO io = TEncodedFile::IO();
  {
    const TLibTiffLock libtiff(Format);
    if (!FI.FreeImage_SaveToHandle(Format, image, &io, &encoded, Flags)) return false;
  }
  return !encoded.Failed() && Sink(encoded.Bytes());
}

bool Save(int Format, FIBITMAP* image, std::u16string_view FileName, int Flags) {
  return Encode(Format, image, Flags, FIFileSink(FileName));
}

// FreeImage's WebP encoder takes 24- and 32-bit standard bitmaps only; handed
// anything else (a palette, 16-bit or floating-point grey) it frees a picture
// it never set up and takes the process down. Everything but 24 bits goes to
// it through a 32-bit conversion, which copies a 32-bit standard bitmap as it
// is and gives nothing (a clean failure) for what it cannot convert: bits per
// pixel alone do not tell a 32-bit bitmap from a floating-point grey one.
bool ReadyForWebP(TFIBitmapPtr& image) {
  return FI.FreeImage_GetBPP(image.get()) == 24 || Replace(image, FI.FreeImage_ConvertTo32Bits(image.get()));
}

// Divides the colours of a 32-bit image by its alpha again, rounded to the
// nearest value. Fully transparent pixels have no colour left to recover:
// they become transparent black.
void Unpremultiply(FIBITMAP* image) {
  const std::size_t count =
      static_cast<std::size_t>(FI.FreeImage_GetWidth(image)) * FI.FreeImage_GetHeight(image);
  // 32-bit rows have no padding: the pixels are one run.
  BYTE* pixels = FI.FreeImage_GetBits(image);
  for (std::size_t i = 0; i < count; ++i) {
    BYTE* p = pixels + 4 * i;
    const unsigned alpha = p[3];
    if (alpha == 255) continue;
    for (int c = 0; c < 3; ++c)
      p[c] = alpha == 0 ? BYTE{0} : static_cast<BYTE>(std::min(255u, (p[c] * 255u + alpha / 2) / alpha));
  }
}

}  // namespace

TEncodedSink FIFileSink(std::u16string_view FileName) {
  return [FileName](std::span<const std::byte> bytes) { return !files::WriteWholeFile(FileName, bytes); };
}

bool FIEncode(int Format, FIBITMAP* Image, int Flags, const TEncodedSink& Sink) {
  return Encode(Format, Image, Flags, Sink);
}

void FIUnpremultiply(FIBITMAP* Image) { Unpremultiply(Image); }

bool FIReadyForWebP(TFIBitmapPtr& Image) { return ReadyForWebP(Image); }

bool FISaveImage(HBITMAP Handle, std::u16string_view FileName, int Format, int Flags, bool Save24Bit,
                 bool Premultiplied) {
  if (!FreeImageLoaded()) return false;
  TFIBitmapPtr image(FIBitmapFromHandle(Handle));
  if (image == nullptr) return false;
  // Before any conversion: 24 bits keep the colours as they are without
  // their alpha.
  if (Premultiplied && FI.FreeImage_GetBPP(image.get()) == 32) Unpremultiply(image.get());
  // JPEG takes no alpha, and the GIF quantizer wants 24 bits.
  if ((Save24Bit || Format == FIF_JPEG || Format == FIF_GIF) &&
      !Replace(image, FI.FreeImage_ConvertTo24Bits(image.get())))
    return false;
  if (Format == FIF_GIF && !Replace(image, FI.FreeImage_ColorQuantize(image.get(), FIQ_NNQUANT))) return false;
  // A captured bitmap is a standard one: only its depth can be wrong for WebP.
  const unsigned depth = FI.FreeImage_GetBPP(image.get());
  if (Format == FIF_WEBP && depth != 24 && depth != 32 && !ReadyForWebP(image)) return false;
  return Save(Format, image.get(), FileName, Flags);
}

bool FILoadRescaleSave(std::u16string_view SourceFileName, std::u16string_view DestFileName, int Format, int Flags,
                       int Width, int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller, int BitDepth) {
  if (!FreeImageLoaded()) return false;
  try {
    // The file is opened once, refused when it is no regular file (a FIFO
    // would hold the reader until a writer came), and read through its
    // handle alone.
    const vcl::TFileHandle file = vcl::OpenFileToRead(SourceFileName);
    if (file == nullptr) return false;
    return FILoadRescaleEncode(file.get(), SourceFileName, FIFileSink(DestFileName), Format, Flags, Width, Height,
                               Filter, KeepAspectRatio, DontResizeSmaller, BitDepth);
  } catch (...) {
    return false;
  }
}

bool FILoadRescaleEncode(HANDLE File, std::u16string_view SourceFileName, const TEncodedSink& Sink, int Format,
                         int Flags, int Width, int Height, int Filter, bool KeepAspectRatio, bool DontResizeSmaller,
                         int BitDepth) {
  if (!FreeImageLoaded() || File == nullptr) return false;
  bool result = false;
  try {
    TFIBitmapPtr image;
    {
      TFISource source(File, SourceFileName);
      const int format = FIGetFileType(source);
      const TLibTiffLock libtiff(format);
      image.reset(FILoadFromSource(format, source, format == FIF_JPEG ? JPEG_ACCURATE : 0));
    }
    if (image == nullptr) return false;
    if (!vcl::BitmapCanHold(FI.FreeImage_GetWidth(image.get()), FI.FreeImage_GetHeight(image.get()), 1)) return false;

    // The depth is only ever reduced: 16 bits per channel down to 8 where the
    // request or WebP's encoder needs it, then to 24 bits where the request,
    // JPEG or GIF needs it.
    if (FI.FreeImage_GetBPP(image.get()) > 32 && (BitDepth == 32 || Format == FIF_WEBP) &&
        !Replace(image, FI.FreeImage_ConvertTo32Bits(image.get())))
      return false;
    if ((BitDepth == 24 || Format == FIF_JPEG || Format == FIF_GIF) &&
        !Replace(image, FI.FreeImage_ConvertTo24Bits(image.get())))
      return false;

    if (Width != 0 && Height != 0) {
      // The image is released as soon as a rescaled one exists.
      FIBITMAP* fitted = FIFitRescale(image.get(), Width, Height, Filter, KeepAspectRatio, DontResizeSmaller, false);
      if (fitted != image.get()) image.reset(fitted);
    }
    // The palette for GIF comes last: FreeImage rescales a palette image into
    // 24 bits, which the GIF encoder refuses.
    if (Format == FIF_GIF && !Replace(image, FI.FreeImage_ColorQuantize(image.get(), FIQ_NNQUANT))) return false;
    if (Format == FIF_WEBP && !ReadyForWebP(image)) return false;
    result = Encode(Format, image.get(), Flags, Sink);
  } catch (...) {
    // Dropped: the result is what the encoder answered, if it had answered.
  }
  return result;
}

}  // namespace FreeImageLoader
