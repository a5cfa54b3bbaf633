// The LibRaw back end: run-time binding of LibRaw, and decoding of camera RAW
// files, memory blocks and streams into bitmaps.
#pragma once

#include "vcl/Classes.h"
#include "vcl/Graphics.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace LibRawLoader {

// "libraw_r.so.N", the thread-safe build whose record layouts match the
// LibRaw headers we compile against.
std::u16string LibRawLibraryName();
// Loads LibRaw (by default LibRawLibraryName()) and resolves its entry points;
// true when the library was loaded. Tests may name another file.
bool LoadLibRawLibrary();
bool LoadLibRawLibrary(std::u16string_view fileName);
// Frees the library; true when the platform reported success.
bool UnloadLibRawLibrary();
// Whether the library is loaded (an operation still needs its own entry
// points).
bool LibRawLoaded();

// Module start and stop, called once each by the programs in module order.
void InitializeLibRawLoader();
void FinalizeLibRawLoader();

// True when the file name's extension is a camera RAW extension.
bool IsRAWFile(std::u16string_view FileName);

// The size LibRaw would deliver at full size, turned to its orientation,
// without decoding.
bool LibRawImageInfo(std::u16string_view FileName, int& Width, int& Height);
// The same for a file open for reading (vcl::OpenFileToRead), read through
// its handle alone; the caller applies the name rules.
bool LibRawImageInfoFromHandle(HANDLE File, int& Width, int& Height);
// Decoding into 32-bit BGRA with alpha 255. Width and Height receive the size
// recorded by the sensor. HalfSize and UseCameraWB are 0 or 1. Raise
// vcl::Exception("Failed to initialize LibRaw.") when LibRaw cannot create
// its processing context.
bool LibRawLoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int HalfSize, int UseCameraWB, int& Width,
                     int& Height);
bool LibRawLoadImageFromHandle(HANDLE File, vcl::TBitmap& Bitmap, int HalfSize, int UseCameraWB, int& Width,
                               int& Height);
bool LibRawLoadImageFromMemory(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, int HalfSize,
                               int UseCameraWB, int& Width, int& Height);
bool LibRawLoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap, int HalfSize, int UseCameraWB, int& Width,
                               int& Height);

// What LibRaw tells of a file beyond its size.
struct TLibRawDetails {
  int Orientation = 0;  // as an EXIF orientation, 1..8
  std::u16string Make;
  std::u16string Model;
  int RawBitDepth = 0;  // bits per sample of the sensor data
};
// LibRawImageInfo's answer for a file open for reading (vcl::OpenFileToRead),
// with the same rules, plus the details.
bool LibRawImageInfoExFromHandle(HANDLE File, int& Width, int& Height, TLibRawDetails& Details);

// The camera's embedded preview, as LibRaw hands it over: encoded (JPEG)
// bytes, or a bitmap already decoded. Valid during the call that gives it.
struct TLibRawPreview {
  std::span<const std::byte> Encoded;  // empty for a decoded preview
  vcl::TBitmap* Bitmap = nullptr;       // null for an encoded one
  int Orientation = 1;                  // how to turn it, as an EXIF orientation
  int Width = 0;                        // the recorded size (sensor), not the preview's
  int Height = 0;
};
// For a file open for reading (vcl::OpenFileToRead), read through its handle
// alone: when its largest embedded preview, turned as the picture is shown,
// fills a BoxWidth x BoxHeight box (one side reaching the box's), hands it
// to Use; false without calling Use when there is none large enough, LibRaw
// lacks the preview functions or the file is none of its. Use's answer is
// the result.
bool LibRawWithPreviewFromHandle(HANDLE File, int BoxWidth, int BoxHeight,
                                 const std::function<bool(const TLibRawPreview&)>& Use);
// The orientation (EXIF, 1..8) LibRaw turns an open file's picture by; 0
// when it cannot tell.
int LibRawOrientationFromHandle(HANDLE File);

}  // namespace LibRawLoader
