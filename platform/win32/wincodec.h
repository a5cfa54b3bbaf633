// The imaging component: decoders, bitmaps, format conversion, component
// information and encoders behind the imaging factory, with the public
// identifiers of the Windows Imaging Component. The interfaces declare the
// methods the system and its tests use, in the component's own order.
//
// It decodes whatever the platform's codecs read. A frame reports the
// source's native pixel layout (a palette GIF 8bppIndexed, a JPEG 24bppBGR,
// an RGBA PNG 32bppBGRA, a 16-bit RGBA PNG 64bppRGBA...) and its size
// without decoding pixels; pixels are decoded when they are first copied.
// Encoders write BMP, PNG, JPEG, TIFF and GIF.
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#pragma once

#include "win32/com.h"

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
using WICColor = UINT;  // 0xAARRGGBB

struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

enum WICDecodeOptions : DWORD { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapCreateCacheOption : DWORD { WICBitmapNoCache = 0, WICBitmapCacheOnDemand = 1, WICBitmapCacheOnLoad = 2 };
enum WICBitmapEncoderCacheOption : DWORD {
  WICBitmapEncoderCacheInMemory = 0,
  WICBitmapEncoderCacheTempFile = 1,
  WICBitmapEncoderNoCache = 2
};
enum WICBitmapLockFlags : DWORD { WICBitmapLockRead = 1, WICBitmapLockWrite = 2 };
enum WICBitmapDitherType : DWORD { WICBitmapDitherTypeNone = 0, WICBitmapDitherTypeSolid = 0 };
enum WICBitmapPaletteType : DWORD { WICBitmapPaletteTypeCustom = 0 };
enum WICComponentType : DWORD {
  WICDecoder = 0x1,
  WICEncoder = 0x2,
  WICPixelFormatConverter = 0x4,
  WICMetadataReader = 0x8,
  WICMetadataWriter = 0x10,
  WICPixelFormat = 0x20
};

// ---- Result codes ----------------------------------------------------------

constexpr HRESULT WINCODEC_ERR_WRONGSTATE = MakeHResult(0x88982F04);
constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = MakeHResult(0x88982F05);
constexpr HRESULT WINCODEC_ERR_UNKNOWNIMAGEFORMAT = MakeHResult(0x88982F07);
constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = MakeHResult(0x88982F0C);
constexpr HRESULT WINCODEC_ERR_ALREADYLOCKED = MakeHResult(0x88982F0D);
constexpr HRESULT WINCODEC_ERR_CODECNOTHUMBNAIL = MakeHResult(0x88982F44);
constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = MakeHResult(0x88982F45);
constexpr HRESULT WINCODEC_ERR_CODECTOOMANYSCANLINES = MakeHResult(0x88982F46);
constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = MakeHResult(0x88982F50);
constexpr HRESULT WINCODEC_ERR_BADIMAGE = MakeHResult(0x88982F60);
constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = MakeHResult(0x88982F62);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = MakeHResult(0x88982F80);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = MakeHResult(0x88982F81);
constexpr HRESULT WINCODEC_ERR_COMPONENTINITIALIZEFAILURE = MakeHResult(0x88982F8B);

// ---- Interfaces ------------------------------------------------------------

struct IWICPalette;
struct IPropertyBag2;

struct IWICBitmapSource : IUnknown {
  virtual HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
  virtual HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
  virtual HRESULT GetResolution(double* pDpiX, double* pDpiY) = 0;
  // Palettes are not exposed: E_NOTIMPL.
  virtual HRESULT CopyPalette(IWICPalette* pIPalette) = 0;
  // Rows of prc (the whole source when null), each cbStride bytes apart, in
  // the source's pixel format; sub-byte formats start each row at bit 7.
  virtual HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) = 0;

 protected:
  ~IWICBitmapSource() = default;
};

struct IWICBitmapLock : IUnknown {
  virtual HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
  virtual HRESULT GetStride(UINT* pcbStride) = 0;
  virtual HRESULT GetDataPointer(UINT* pcbBufferSize, BYTE** ppbData) = 0;
  virtual HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;

 protected:
  ~IWICBitmapLock() = default;
};

struct IWICBitmap : IWICBitmapSource {
  // One write lock or any number of read locks at a time, each released
  // with its lock object.
  virtual HRESULT Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) = 0;
  virtual HRESULT SetPalette(IWICPalette* pIPalette) = 0;
  virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;

 protected:
  ~IWICBitmap() = default;
};

struct IWICFormatConverter : IWICBitmapSource {
  virtual HRESULT Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat, WICBitmapDitherType dither,
                             IWICPalette* pIPalette, double alphaThresholdPercent,
                             WICBitmapPaletteType paletteTranslate) = 0;
  virtual HRESULT CanConvert(REFWICPixelFormatGUID srcPixelFormat, REFWICPixelFormatGUID dstPixelFormat,
                             BOOL* pfCanConvert) = 0;

 protected:
  ~IWICFormatConverter() = default;
};

struct IWICBitmapFrameDecode : IWICBitmapSource {
 protected:
  ~IWICBitmapFrameDecode() = default;
};

struct IWICBitmapDecoder : IUnknown {
  virtual HRESULT GetContainerFormat(GUID* pguidContainerFormat) = 0;
  virtual HRESULT GetFrameCount(UINT* pCount) = 0;
  virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** ppIBitmapFrame) = 0;

 protected:
  ~IWICBitmapDecoder() = default;
};

struct IWICComponentInfo : IUnknown {
  virtual HRESULT GetComponentType(WICComponentType* pType) = 0;
  virtual HRESULT GetCLSID(CLSID* pclsid) = 0;
  // Copies up to cchFriendlyName units with the terminating null; *pcchActual
  // receives the units needed.
  virtual HRESULT GetFriendlyName(UINT cchFriendlyName, WCHAR* wzFriendlyName, UINT* pcchActual) = 0;

 protected:
  ~IWICComponentInfo() = default;
};

struct IWICPixelFormatInfo : IWICComponentInfo {
  virtual HRESULT GetFormatGUID(GUID* pFormat) = 0;
  virtual HRESULT GetBitsPerPixel(UINT* puiBitsPerPixel) = 0;
  virtual HRESULT GetChannelCount(UINT* puiChannelCount) = 0;

 protected:
  ~IWICPixelFormatInfo() = default;
};

struct IWICBitmapFrameEncode : IUnknown {
  virtual HRESULT Initialize(IPropertyBag2* pIEncoderOptions) = 0;
  virtual HRESULT SetSize(UINT uiWidth, UINT uiHeight) = 0;
  virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;
  // Takes the requested format when the encoder writes it; otherwise
  // replaces it with the closest one it does write.
  virtual HRESULT SetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
  virtual HRESULT WritePixels(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) = 0;
  // Converts the source (or the rectangle of it) to the frame's format.
  virtual HRESULT WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) = 0;
  virtual HRESULT Commit() = 0;

 protected:
  ~IWICBitmapFrameEncode() = default;
};

struct IWICBitmapEncoder : IUnknown {
  virtual HRESULT Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) = 0;
  virtual HRESULT GetContainerFormat(GUID* pguidContainerFormat) = 0;
  // One frame per encoder; the bag is not used (null).
  virtual HRESULT CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) = 0;
  virtual HRESULT Commit() = 0;

 protected:
  ~IWICBitmapEncoder() = default;
};

struct IWICImagingFactory : IUnknown {
  virtual HRESULT CreateDecoderFromFilename(LPCWSTR wzFilename, const GUID* pguidVendor, DWORD dwDesiredAccess,
                                            WICDecodeOptions metadataOptions, IWICBitmapDecoder** ppIDecoder) = 0;
  // Reads the stream from its position to its end.
  virtual HRESULT CreateDecoderFromStream(IStream* pIStream, const GUID* pguidVendor, WICDecodeOptions metadataOptions,
                                          IWICBitmapDecoder** ppIDecoder) = 0;
  virtual HRESULT CreateComponentInfo(REFCLSID clsidComponent, IWICComponentInfo** ppIInfo) = 0;
  virtual HRESULT CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                IWICBitmapEncoder** ppIEncoder) = 0;
  virtual HRESULT CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) = 0;
  // A bitmap with zeroed pixels.
  virtual HRESULT CreateBitmap(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat,
                               WICBitmapCreateCacheOption option, IWICBitmap** ppIBitmap) = 0;
  // A bitmap holding its own copy of the source's pixels, in its format.
  virtual HRESULT CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource, WICBitmapCreateCacheOption option,
                                         IWICBitmap** ppIBitmap) = 0;
  virtual HRESULT CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, UINT cbStride,
                                         UINT cbBufferSize, BYTE* pbBuffer, IWICBitmap** ppIBitmap) = 0;

 protected:
  ~IWICImagingFactory() = default;
};

// ---- Identifiers -----------------------------------------------------------

inline constexpr CLSID CLSID_WICImagingFactory = {
    0xCACAF262, 0x9370, 0x4615, {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};

inline constexpr IID IID_IWICImagingFactory = {
    0xEC5EC8A9, 0xC395, 0x4314, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};
inline constexpr IID IID_IWICBitmapSource = {
    0x00000120, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICBitmap = {0x00000121, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICBitmapLock = {
    0x00000123, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICFormatConverter = {
    0x00000301, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICBitmapEncoder = {
    0x00000103, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICBitmapFrameEncode = {
    0x00000105, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
inline constexpr IID IID_IWICBitmapDecoder = {
    0x9EDDE9E7, 0x8DEE, 0x47EA, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};
inline constexpr IID IID_IWICBitmapFrameDecode = {
    0x3B16811B, 0x6A43, 0x4EC9, {0xA8, 0x13, 0x3D, 0x93, 0x0C, 0x13, 0xB9, 0x40}};
inline constexpr IID IID_IWICComponentInfo = {
    0x23BC3F0A, 0x698B, 0x4357, {0x88, 0x6B, 0xF2, 0x4D, 0x50, 0x67, 0x13, 0x34}};
inline constexpr IID IID_IWICPixelFormatInfo = {
    0xE8EDA601, 0x3D48, 0x431A, {0xAB, 0x44, 0x69, 0x05, 0x9B, 0xE8, 0x8B, 0xBE}};

// Containers.
inline constexpr GUID GUID_ContainerFormatBmp = {
    0x0AF1D87E, 0xFCFE, 0x4188, {0xBD, 0xEB, 0xA7, 0x90, 0x64, 0x71, 0xCB, 0xE3}};
inline constexpr GUID GUID_ContainerFormatPng = {
    0x1B7CFAF4, 0x713F, 0x473C, {0xBB, 0xCD, 0x61, 0x37, 0x42, 0x5F, 0xAE, 0xAF}};
inline constexpr GUID GUID_ContainerFormatIco = {
    0xA3A860C4, 0x338F, 0x4C17, {0x91, 0x9A, 0xFB, 0xA4, 0xB5, 0x62, 0x8F, 0x21}};
inline constexpr GUID GUID_ContainerFormatJpeg = {
    0x19E4A5AA, 0x5662, 0x4FC5, {0xA0, 0xC0, 0x17, 0x58, 0x02, 0x8E, 0x10, 0x57}};
inline constexpr GUID GUID_ContainerFormatTiff = {
    0x163BCC30, 0xE2E9, 0x4F0B, {0x96, 0x1D, 0xA3, 0xE9, 0xFD, 0xB7, 0x88, 0xA3}};
inline constexpr GUID GUID_ContainerFormatGif = {
    0x1F8A5601, 0x7D4D, 0x4CBD, {0x9C, 0x82, 0x1B, 0xC8, 0xD4, 0xEE, 0xB9, 0xA5}};
inline constexpr GUID GUID_ContainerFormatWmp = {
    0x57A37CAA, 0x367A, 0x4540, {0x91, 0x6B, 0xF1, 0x83, 0xC5, 0x09, 0x3A, 0x4B}};
inline constexpr GUID GUID_ContainerFormatDds = {
    0x9967CB95, 0x2E85, 0x4AC8, {0x8C, 0xA2, 0x83, 0xD7, 0xCC, 0xD4, 0x25, 0xC9}};
inline constexpr GUID GUID_ContainerFormatAdng = {
    0xF3FF6D0D, 0x38C0, 0x41C4, {0xB1, 0xFE, 0x1F, 0x38, 0x24, 0xF1, 0x7B, 0x84}};
inline constexpr GUID GUID_ContainerFormatHeif = {
    0xE1E62521, 0x6787, 0x405B, {0xA3, 0x39, 0x50, 0x07, 0x15, 0xB5, 0x76, 0x3F}};
inline constexpr GUID GUID_ContainerFormatWebp = {
    0xE094B0E2, 0x67F2, 0x45B3, {0xB0, 0xEA, 0x11, 0x53, 0x37, 0xCA, 0x7C, 0xF3}};
inline constexpr GUID GUID_ContainerFormatRaw = {
    0xFE99CE60, 0xF19C, 0x433C, {0xA3, 0xAE, 0x00, 0xAC, 0xEF, 0xA9, 0xCA, 0x21}};
inline constexpr GUID GUID_ContainerFormatJpegXL = {
    0xFEC14E3F, 0x427A, 0x4736, {0xAA, 0xE6, 0x27, 0xED, 0x84, 0xF6, 0x93, 0x22}};

// Pixel formats.
#define KORVANE_WIC_PIXEL_FORMAT(n) {0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, n}}
inline constexpr GUID GUID_WICPixelFormatDontCare = KORVANE_WIC_PIXEL_FORMAT(0x00);
inline constexpr GUID GUID_WICPixelFormat1bppIndexed = KORVANE_WIC_PIXEL_FORMAT(0x01);
inline constexpr GUID GUID_WICPixelFormat2bppIndexed = KORVANE_WIC_PIXEL_FORMAT(0x02);
inline constexpr GUID GUID_WICPixelFormat4bppIndexed = KORVANE_WIC_PIXEL_FORMAT(0x03);
inline constexpr GUID GUID_WICPixelFormat8bppIndexed = KORVANE_WIC_PIXEL_FORMAT(0x04);
inline constexpr GUID GUID_WICPixelFormatBlackWhite = KORVANE_WIC_PIXEL_FORMAT(0x05);
inline constexpr GUID GUID_WICPixelFormat2bppGray = KORVANE_WIC_PIXEL_FORMAT(0x06);
inline constexpr GUID GUID_WICPixelFormat4bppGray = KORVANE_WIC_PIXEL_FORMAT(0x07);
inline constexpr GUID GUID_WICPixelFormat8bppGray = KORVANE_WIC_PIXEL_FORMAT(0x08);
inline constexpr GUID GUID_WICPixelFormat16bppGray = KORVANE_WIC_PIXEL_FORMAT(0x0B);
inline constexpr GUID GUID_WICPixelFormat24bppBGR = KORVANE_WIC_PIXEL_FORMAT(0x0C);
inline constexpr GUID GUID_WICPixelFormat24bppRGB = KORVANE_WIC_PIXEL_FORMAT(0x0D);
inline constexpr GUID GUID_WICPixelFormat32bppBGR = KORVANE_WIC_PIXEL_FORMAT(0x0E);
inline constexpr GUID GUID_WICPixelFormat32bppBGRA = KORVANE_WIC_PIXEL_FORMAT(0x0F);
inline constexpr GUID GUID_WICPixelFormat32bppPBGRA = KORVANE_WIC_PIXEL_FORMAT(0x10);
inline constexpr GUID GUID_WICPixelFormat48bppRGB = KORVANE_WIC_PIXEL_FORMAT(0x15);
inline constexpr GUID GUID_WICPixelFormat64bppRGBA = KORVANE_WIC_PIXEL_FORMAT(0x16);
inline constexpr GUID GUID_WICPixelFormat64bppPRGBA = KORVANE_WIC_PIXEL_FORMAT(0x17);
inline constexpr GUID GUID_WICPixelFormat32bppCMYK = KORVANE_WIC_PIXEL_FORMAT(0x1C);
#undef KORVANE_WIC_PIXEL_FORMAT
inline constexpr GUID GUID_WICPixelFormatUndefined = GUID_WICPixelFormatDontCare;

extern "C" {

// A source delivering pSrc's pixels in dstFormat (pSrc itself, with a new
// reference, when it already has that format). Converts from every format
// above to 24bppBGR, 32bppBGR, 32bppBGRA and 32bppPBGRA (colour x alpha / 255,
// rounded to nearest).
HRESULT WICConvertBitmapSource(REFWICPixelFormatGUID dstFormat, IWICBitmapSource* pISrc, IWICBitmapSource** ppIDst);

}  // extern "C"
