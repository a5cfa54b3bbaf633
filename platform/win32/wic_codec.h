// The codecs behind the imaging component. Not part of the Win32 interface:
// only the imaging component's sources use it. The codecs that decode and
// encode run on GraphicsMagick, in a module of their own
// (libKorvaneCodecs.so, beside this library) that is loaded on first use, as
// a codec library is on Windows: a process that never uses the imaging
// component does not pay for GraphicsMagick and its dependencies.
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#pragma once

#include "win32/wic_pixels.h"

#include <memory>
#include <string>
#include <vector>

namespace wic_internal {

// Encoded image data and, for formats without a signature, the kind the
// file name suggests ("ico", "cur", "tga", "wbmp"...; empty when none).
struct EncodedImage {
  std::vector<BYTE> bytes;
  std::string kindHint;
};

// Found without decoding pixels.
struct FrameInfo {
  UINT width = 0;
  UINT height = 0;
  const PixelFormat* format = nullptr;  // the source's native layout
  double dpiX = 96;
  double dpiY = 96;
  GUID container = GUID_NULL;
};

// The container of formats that have no component identifier of their own.
inline constexpr GUID kContainerFormatOther = {
    0x8B0C3E4D, 0x51A2, 0x4F7E, {0x9A, 0x61, 0x2D, 0x0C, 0x74, 0xB3, 0xE8, 0x15}};

// The kind hint for a file name, from its extension.
std::string KindHintForFileName(std::u16string_view fileName);
// The kind hint for data without a name (icons and cursors by their header).
std::string KindHintForData(std::span<const BYTE> bytes);

// Takes the comment segments out of JPEG data, in place; anything else stays
// as it is. The codecs never read comments, and their JPEG reader reports
// each comment after the first on standard error, with no switch to stop it.
void DropJpegComments(std::vector<BYTE>& bytes);

// Header of frame `index`: WINCODEC_ERR_COMPONENTNOTFOUND when no codec
// recognises the data, WINCODEC_ERR_FRAMEMISSING past the last frame,
// WINCODEC_ERR_BADIMAGE when the header is corrupt.
HRESULT ReadFrameInfo(const EncodedImage& image, UINT index, FrameInfo& info);
HRESULT CountFrames(const EncodedImage& image, UINT& count);
// Decodes frame `index` into pixels of info.format.
HRESULT DecodeFrame(const EncodedImage& image, UINT index, const FrameInfo& info,
                    std::shared_ptr<const PixelData>& pixels);

// Encodes 24bppBGR or 32bppBGRA pixels into a container (Bmp, Png, Jpeg,
// Tiff, Gif).
bool IsEncodableContainer(REFGUID container);
HRESULT Encode(REFGUID container, const PixelData& pixels, double dpiX, double dpiY, std::vector<BYTE>& encoded);

// The codec name of a container the codecs encode; null for others.
const char* MagickOfContainer(REFGUID container);

// The codec module's entry points, which the functions above forward to; each
// starts the codecs (once per process) and silences them before its work.
// Without the module, decoding and encoding fail with
// WINCODEC_ERR_COMPONENTNOTFOUND.
struct CodecEntryPoints {
  HRESULT (*ReadFrameInfo)(const EncodedImage& image, UINT index, FrameInfo& info);
  HRESULT (*CountFrames)(const EncodedImage& image, UINT& count);
  HRESULT (*DecodeFrame)(const EncodedImage& image, UINT index, const FrameInfo& info,
                         std::shared_ptr<const PixelData>& pixels);
  HRESULT (*Encode)(REFGUID container, const PixelData& pixels, double dpiX, double dpiY,
                    std::vector<BYTE>& encoded);
};
// The module's file name, and the name of its one export, a function
// returning its CodecEntryPoints.
inline constexpr const char* kCodecModuleName = "libKorvaneCodecs.so";
inline constexpr const char* kCodecEntryPointsName = "KorvaneCodecEntryPoints";

}  // namespace wic_internal
