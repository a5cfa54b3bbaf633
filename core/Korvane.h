// The loader core: load options, results and format codes, the back-end chain
// for files, memory blocks and streams, image information and save dispatch.
#pragma once

#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "win32/com.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Korvane {

// The decoding back ends, in the order a load tries them.
enum TLoaderKind : std::uint8_t { lkLibRAW = 0, lkFreeImage = 1, lkWIC = 2 };

// A set of back ends in one byte: bit 0 (1) LibRaw, bit 1 (2) FreeImage,
// bit 2 (4) WIC.
class TLoaderKinds {
 public:
  constexpr TLoaderKinds() = default;
  constexpr TLoaderKinds(std::initializer_list<TLoaderKind> kinds) {
    for (auto kind : kinds) Include(kind);
  }
  constexpr bool Contains(TLoaderKind kind) const { return (bits_ & Bit(kind)) != 0; }
  constexpr void Include(TLoaderKind kind) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(kind)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr std::uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TLoaderKinds&) const = default;

 private:
  static constexpr std::uint8_t Bit(TLoaderKind kind) { return static_cast<std::uint8_t>(1u << kind); }
  std::uint8_t bits_ = 0;
};
static_assert(sizeof(TLoaderKinds) == 1);

// What the caller asks of a load.
struct TLoadOptions {
  TLoaderKinds Loaders;
  std::int32_t LoadWidth;     // rescaling only when width and height are both non-zero
  std::int32_t LoadHeight;
  bool KeepAspectRatio;
  bool DontResizeSmaller;     // with KeepAspectRatio: no enlarging of smaller images
  std::int32_t Resampler;     // FREE_IMAGE_FILTER code
  std::uint8_t Reserved1;     // read by nothing; 8 by default
  std::int32_t Reserved2;     // read by nothing; 0 by default
  std::int32_t JPEGReducedMaxWidth;  // JPEG size hint for FreeImage; 0 for none
  bool RAWUseCWB;             // LibRaw: camera white balance
  bool RAWHalfSize;           // LibRaw: half-size decoding
};

// What a load reports about the source.
struct TLoadResult {
  std::int32_t OriginalWidth;
  std::int32_t OriginalHeight;
  std::int32_t OriginalBitDepth;  // 0 when the back end reports none
  std::int32_t ImageFormat;       // FreeImage format code, -1 unknown
  TLoaderKind LoaderUsed;         // written only by a successful load
  // The imaging component's identifier of the container it decoded (GUID_NULL
  // when another back end did): it names formats that have no format code.
  GUID Container;
};

// All three back ends, no rescaling, keep aspect, don't enlarge, Lanczos3, no
// JPEG hint, camera white balance, full size.
TLoadOptions DefaultLoadOptions();
// Sizes and depth 0, format -1, no container; LoaderUsed keeps its value.
void ClearLoadResult(TLoadResult& Result);
// The format code of what the imaging component decoded; -1 without a
// mapping.
int WICFormatToFIF(vcl::TWICImageFormat Format);
// The descriptive text of a format code.
std::u16string GetFormatName(int Format);
// The name of an imaging-component container ("HEIF", "JPEG XL"...); empty
// when it has none.
std::u16string GetContainerName(const GUID& Container);

// The chain LibRaw, FreeImage, WIC into the caller's bitmap; true when one
// back end produced the image. The plain forms use the default options.
bool LoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap);
bool LoadImageEx(std::u16string_view FileName, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                 TLoadResult& Result);
bool LoadImageFromMemory(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap);
bool LoadImageFromMemoryEx(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                           TLoadResult& Result);
bool LoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap);
bool LoadImageFromStreamEx(vcl::TStream& Stream, vcl::TBitmap& Bitmap, const TLoadOptions& Options,
                           TLoadResult& Result);

// The encoder a save goes through; any other byte value names none.
enum TSaveEngine : std::uint8_t { seFreeImage = 0, seWIC = 1 };

// Format, size and depth of a file without decoding its pixels, from the
// first back end that answers (LibRaw for RAW names, FreeImage, WIC).
bool ImageInfo(std::u16string_view FileName, int& ImageFormat, int& Width, int& Height, int& BitDepth);
// Writes the bitmap through the chosen engine. The bitmap stays the caller's.
bool SaveImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int Format, int Flags, TSaveEngine Engine,
               bool Save24Bit);

// What ImageInfoEx tells beyond format, size and depth.
struct TImageDetails {
  int Orientation = 0;  // EXIF orientation 1..8; 0 when the file records none
  bool HasICCProfile = false;
  std::u16string ICCDescription;
  int Pages = 1;  // pages or frames
  // Camera RAW files: what LibRaw reports; empty and 0 otherwise.
  std::u16string CameraMake;
  std::u16string CameraModel;
  int RawBitDepth = 0;
};
// ImageInfo's answer (same values, rules and back-end order) plus the
// details the answering back end knows.
bool ImageInfoEx(std::u16string_view FileName, int& ImageFormat, int& Width, int& Height, int& BitDepth,
                 TImageDetails& Details);

// One file into another for thumbnails and conversions.
struct TConversion {
  std::u16string_view SourceFileName;
  std::u16string_view DestFileName;
  int Format = -1;  // the format to write
  int Flags = 0;    // FreeImage's save flags for it
  int Width = 0;    // box for the picture as shown; 0 in either for none
  int Height = 0;
  bool OnlyShrink = false;
  int Filter = 5;  // FREE_IMAGE_FILTER
  TLoaderKinds Loaders{lkLibRAW, lkFreeImage, lkWIC};
  bool NoRotate = false;      // keep the stored orientation
  bool NoPreview = false;     // camera RAW: always the sensor data
  bool KeepMetadata = false;  // ICC profile and EXIF (orientation reset)
  std::int32_t Background = -1;  // COLORREF under alpha for formats without it
};
struct TConversionResult {
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  int ImageFormat = -1;
  TLoaderKind LoaderUsed = lkLibRAW;
  bool PreviewUsed = false;
  int OutputWidth = 0;
  int OutputHeight = 0;
};
// Decodes (a camera RAW file from its embedded preview where that is large
// enough), turns by the orientation, fits, converts and writes through the
// platform's writer; true when the file was written.
bool ConvertImage(const TConversion& Request, TConversionResult& Result);
// Whether ConvertImage can write the format for an ordinary picture.
bool FormatCanWrite(int Format);

// FreeImage alone: decode, reduce the depth, fit and encode.
struct TRescaleSave {
  std::int32_t Format;
  std::int32_t Flags;
  std::int32_t Width;  // 0 in either for no fitting
  std::int32_t Height;
  std::int32_t Filter;
  bool KeepAspectRatio;
  bool DontResizeSmaller;
  std::int32_t BitDepth;  // 24 or 32 to reduce to; anything else keeps it
};
// Writes through the platform's writer; true when the file was written.
bool LoadRescaleSave(std::u16string_view SourceFileName, std::u16string_view DestFileName,
                     const TRescaleSave& Request);

}  // namespace Korvane
