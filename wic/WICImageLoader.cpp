#include "wic/WICImageLoader.h"

#include "common/ComPtr.h"
#include "vcl/SysUtils.h"
#include "vcl/WICImage.h"
#include "win32/com.h"
#include "win32/wincodec.h"

#include <memory>
#include <string>
#include <utility>

namespace WICImageLoader {

namespace {

// The back end's binding state: created at module start, released at module
// stop, null when its creation failed. Serves the information query and the
// bits-per-pixel query; the image class has a factory of its own.
ComPtr<IWICImagingFactory> WICImagingFactory;

#ifdef _WIN32
// The process's multithreaded apartment, held from module start to stop: a
// thread that never chose an apartment belongs to it, so that the imaging
// component answers on any thread. Outside every apartment CoCreateInstance
// fails with CO_E_NOTINITIALIZED, and decoding on a new thread with it.
CO_MTA_USAGE_COOKIE MTAUsage = nullptr;
#endif

constexpr char16_t IID_IWICPixelFormatInfoText[] = u"{E8EDA601-3D48-431a-AB44-69059BE88BBE}";

// Bits per pixel of a pixel format; 0 when the factory cannot tell.
UINT QueryBitsPerPixel(REFWICPixelFormatGUID format) {
  ComPtr<IWICComponentInfo> info;
  if (FAILED(WICImagingFactory->CreateComponentInfo(format, info.ReleaseAndGetAddressOf()))) return 0;
  IID iid;
  if (FAILED(IIDFromString(vcl::PWideChar(IID_IWICPixelFormatInfoText), &iid))) return 0;
  ComPtr<IWICPixelFormatInfo> formatInfo;
  if (FAILED(info->QueryInterface(iid, formatInfo.ReleaseAndGetVoidAddress()))) return 0;
  UINT bits = 0;
  formatInfo->GetBitsPerPixel(&bits);
  return bits;
}

// The two decode operations, with `load` filling the image.
template <class Load>
bool Decode(Load&& load, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
            vcl::TWICImageFormat& Format, GUID& Container) {
  Width = 0;
  Height = 0;
  BitsPerPixel = 0;
  bool result = false;
  // Its construction may raise; that reaches the caller.
  const auto image = std::make_unique<vcl::TWICImage>();
  UINT bits = 0;
  try {
    load(*image);
    if (image->Empty()) return false;
    Format = image->ImageFormat();
    Container = image->ContainerFormat();
    WICPixelFormatGUID format;
    if (WICImagingFactory && SUCCEEDED(image->Handle()->GetPixelFormat(&format))) bits = QueryBitsPerPixel(format);
  } catch (...) {
    // A failed load leaves the image without a picture: no size below.
  }
  // Outside the handler: a failure to convert into the bitmap reaches the
  // caller.
  if (image->Width() > 0 && image->Height() > 0) {
    Bitmap.Assign(*image);
    if (!Bitmap.Empty()) {
      Width = Bitmap.Width();
      Height = Bitmap.Height();
      BitsPerPixel = static_cast<int>(bits);
      result = true;
    }
  }
  return result;
}

}  // namespace

void InitializeWICImageLoader() {
#ifdef _WIN32
  if (MTAUsage == nullptr && FAILED(CoIncrementMTAUsage(&MTAUsage))) MTAUsage = nullptr;
#endif
  CoInitialize(nullptr);
  CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                   WICImagingFactory.ReleaseAndGetVoidAddress());
}

void FinalizeWICImageLoader() {
  WICImagingFactory = nullptr;
#ifdef _WIN32
  if (MTAUsage != nullptr) CoDecrementMTAUsage(std::exchange(MTAUsage, nullptr));
#endif
}

namespace {

// The size and depth of the decoder's first frame.
bool FrameInfo(IWICBitmapDecoder& decoder, int& Width, int& Height, int& BitsPerPixel) {
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder.GetFrame(0, frame.ReleaseAndGetAddressOf()))) return false;
  UINT width = 0, height = 0;
  frame->GetSize(&width, &height);
  // A size no picture can have comes from a damaged header.
  if (!vcl::BitmapCanHold(width, height, 1)) return false;
  Width = static_cast<int>(width);
  Height = static_cast<int>(height);
  WICPixelFormatGUID format = GUID_WICPixelFormatDontCare;
  frame->GetPixelFormat(&format);
  BitsPerPixel = static_cast<int>(QueryBitsPerPixel(format));
  return true;
}

}  // namespace

bool WICImageInfo(std::u16string_view FileName, int& Width, int& Height, int& BitsPerPixel) {
  try {
    if (!WICImagingFactory) return false;
    const std::u16string name(FileName);
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(WICImagingFactory->CreateDecoderFromFilename(vcl::PWideChar(name), &GUID_NULL, GENERIC_READ,
                                                            WICDecodeMetadataCacheOnDemand,
                                                            decoder.ReleaseAndGetAddressOf())))
      return false;
    return FrameInfo(*decoder.Get(), Width, Height, BitsPerPixel);
  } catch (...) {
    return false;
  }
}

bool WICImageInfoFromHandle(HANDLE File, std::u16string_view FileName, int& Width, int& Height, int& BitsPerPixel) {
  try {
    if (!WICImagingFactory || File == nullptr) return false;
    vcl::THandleStream stream(File);
    stream.SetPosition(0);
    const ComPtr<IStream> adapter = vcl::CreateStreamAdapter(stream, vcl::UnicodeString(FileName));
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(WICImagingFactory->CreateDecoderFromStream(adapter.Get(), &GUID_NULL, WICDecodeMetadataCacheOnDemand,
                                                          decoder.ReleaseAndGetAddressOf())))
      return false;
    return FrameInfo(*decoder.Get(), Width, Height, BitsPerPixel);
  } catch (...) {
    return false;
  }
}

bool WICLoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                  vcl::TWICImageFormat& Format, GUID& Container) {
  return Decode([&](vcl::TWICImage& image) { image.LoadFromFile(vcl::UnicodeString(FileName)); }, Bitmap, Width,
                Height, BitsPerPixel, Format, Container);
}

bool WICLoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                  vcl::TWICImageFormat& Format) {
  GUID container;
  return WICLoadImage(FileName, Bitmap, Width, Height, BitsPerPixel, Format, container);
}

bool WICLoadImageFromHandle(HANDLE File, std::u16string_view FileName, vcl::TBitmap& Bitmap, int& Width, int& Height,
                            int& BitsPerPixel, vcl::TWICImageFormat& Format, GUID& Container) {
  vcl::THandleStream stream(File);
  return Decode(
      [&](vcl::TWICImage& image) {
        if (File == nullptr) return;  // no file: no picture
        stream.SetPosition(0);
        image.LoadFromStream(stream, vcl::UnicodeString(FileName));
      },
      Bitmap, Width, Height, BitsPerPixel, Format, Container);
}

bool WICLoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                            vcl::TWICImageFormat& Format, GUID& Container) {
  return Decode([&](vcl::TWICImage& image) { image.LoadFromStream(Stream); }, Bitmap, Width, Height, BitsPerPixel,
                Format, Container);
}

bool WICLoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                            vcl::TWICImageFormat& Format) {
  GUID container;
  return WICLoadImageFromStream(Stream, Bitmap, Width, Height, BitsPerPixel, Format, container);
}

}  // namespace WICImageLoader
