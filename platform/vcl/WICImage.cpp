#include "vcl/WICImage.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

namespace vcl {

namespace {

[[noreturn]] void Raise(const char* what, HRESULT hr) {
  char message[160];
  std::snprintf(message, sizeof message, "%s (error 0x%08X).", what, static_cast<unsigned>(hr));
  throw EWICImageError(message);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Raise(what, hr);
}

// An IStream over one of our streams, for the decoder to read: the data from
// the stream's position at creation to its end, presented as a stream of its
// own that starts at 0. (Some decoders, Wine's among them, read from offset 0
// whatever position the stream they are given stands at.) It lives as long as
// its references; the stream must outlive the decoder's use of it (a decoder
// reads its data when it is created).
class TStreamAdapter final : public IStream {
 public:
  explicit TStreamAdapter(TStream& stream) : stream_(stream), base_(stream.Position()) {}

  static ComPtr<IStream> Create(TStream& stream) {
    ComPtr<IStream> adapter;
    adapter.Attach(std::make_unique<TStreamAdapter>(stream).release());
    return adapter;
  }

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
      *ppvObject = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) std::unique_ptr<TStreamAdapter> last(this);  // the last reference owns the adapter
    return left;
  }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    try {
      const auto got = stream_.Read64(pv, static_cast<std::int64_t>(cb));
      if (pcbRead) *pcbRead = static_cast<ULONG>(got);
      return S_OK;
    } catch (...) {
      return STG_E_READFAULT;
    }
  }
  HRESULT Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    try {
      // Positions before the data's start do not exist for the decoder.
      const std::int64_t offset = dwOrigin == STREAM_SEEK_SET ? base_ + dlibMove.QuadPart : dlibMove.QuadPart;
      const auto position = stream_.Seek(offset, static_cast<TSeekOrigin>(dwOrigin));
      if (position < base_) {
        stream_.Seek(base_, soBeginning);
        return STG_E_INVALIDFUNCTION;
      }
      if (plibNewPosition) plibNewPosition->QuadPart = static_cast<ULONGLONG>(position - base_);
      return S_OK;
    } catch (...) {
      return STG_E_SEEKERROR;
    }
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    try {
      *pstatstg = STATSTG{};
      pstatstg->type = STGTY_STREAM;
      pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(std::max<std::int64_t>(stream_.Size() - base_, 0));
      return S_OK;
    } catch (...) {
      return STG_E_ACCESSDENIED;
    }
  }
  HRESULT Clone(IStream** ppstm) override {
    if (ppstm) *ppstm = nullptr;
    return E_NOTIMPL;
  }

 private:
  TStream& stream_;
  const std::int64_t base_;
  std::atomic<ULONG> refs_{1};
};

TWICImageFormat FormatOfContainer(REFGUID container) {
  if (IsEqualGUID(container, GUID_ContainerFormatBmp)) return wifBmp;
  if (IsEqualGUID(container, GUID_ContainerFormatPng)) return wifPng;
  if (IsEqualGUID(container, GUID_ContainerFormatJpeg)) return wifJpeg;
  if (IsEqualGUID(container, GUID_ContainerFormatGif)) return wifGif;
  if (IsEqualGUID(container, GUID_ContainerFormatTiff)) return wifTiff;
  if (IsEqualGUID(container, GUID_ContainerFormatWmp)) return wifWMPhoto;
  return wifOther;
}

const GUID* ContainerOfFormat(TWICImageFormat format) {
  switch (format) {
    case wifBmp:
      return &GUID_ContainerFormatBmp;
    case wifPng:
      return &GUID_ContainerFormatPng;
    case wifJpeg:
      return &GUID_ContainerFormatJpeg;
    case wifGif:
      return &GUID_ContainerFormatGif;
    case wifTiff:
      return &GUID_ContainerFormatTiff;
    case wifWMPhoto:
      return &GUID_ContainerFormatWmp;
    default:
      return nullptr;
  }
}

}  // namespace

TWICImage::TWICImage() {
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         factory_.ReleaseAndGetVoidAddress()),
        "The imaging component is not available");
}

int TWICImage::Width() const {
  UINT width = 0, height = 0;
  if (!bitmap_ || FAILED(bitmap_->GetSize(&width, &height)) || width > INT_MAX) return 0;
  return static_cast<int>(width);
}

int TWICImage::Height() const {
  UINT width = 0, height = 0;
  if (!bitmap_ || FAILED(bitmap_->GetSize(&width, &height)) || height > INT_MAX) return 0;
  return static_cast<int>(height);
}

void TWICImage::Load(IWICBitmapDecoder* decoder) {
  GUID container;
  Check(decoder->GetContainerFormat(&container), "Cannot read the image");
  ComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.ReleaseAndGetAddressOf()), "Cannot read the image's first frame");
  ComPtr<IWICBitmap> bitmap;
  HRESULT hr = factory_->CreateBitmapFromSource(frame.Get(), WICBitmapCacheOnLoad, bitmap.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    // Some imaging components (Wine's) fail to copy certain multi-frame GIF
    // frames in their own format, yet convert them: the picture is then kept
    // in the converted form.
    ComPtr<IWICBitmapSource> converted;
    if (SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.Get(), converted.ReleaseAndGetAddressOf())))
      hr = factory_->CreateBitmapFromSource(converted.Get(), WICBitmapCacheOnLoad, bitmap.ReleaseAndGetAddressOf());
  }
  Check(hr, "Cannot decode the image");
  bitmap_ = std::move(bitmap);
  imageFormat_ = FormatOfContainer(container);
}

void TWICImage::LoadFromFile(const UnicodeString& fileName) {
  bitmap_ = nullptr;
  ComPtr<IWICBitmapDecoder> decoder;
  Check(factory_->CreateDecoderFromFilename(PWideChar(fileName), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                            decoder.ReleaseAndGetAddressOf()),
        "Cannot open the image");
  Load(decoder.Get());
}

void TWICImage::LoadFromStream(TStream& stream) {
  bitmap_ = nullptr;
  // A stream that another reader left at its end is read again from its
  // beginning.
  if (stream.Position() >= stream.Size()) stream.SetPosition(0);
  ComPtr<IWICBitmapDecoder> decoder;
  Check(factory_->CreateDecoderFromStream(TStreamAdapter::Create(stream).Get(), nullptr,
                                          WICDecodeMetadataCacheOnDemand, decoder.ReleaseAndGetAddressOf()),
        "Cannot read the image");
  Load(decoder.Get());
}

void TWICImage::Assign(const TBitmap& source) {
  const int width = source.Width();
  const int height = source.Height();
  imageFormat_ = wifBmp;
  if (source.Empty() || width <= 0 || height <= 0) {
    bitmap_ = nullptr;
    return;
  }
  const TAlphaFormat alpha = source.AlphaFormat();
  ComPtr<IWICBitmap> bitmap;
  Check(factory_->CreateBitmap(static_cast<UINT>(width), static_cast<UINT>(height),
                               alpha == afIgnored ? GUID_WICPixelFormat32bppBGR : GUID_WICPixelFormat32bppPBGRA,
                               WICBitmapCacheOnLoad, bitmap.ReleaseAndGetAddressOf()),
        "Cannot create the image");
  {
    ComPtr<IWICBitmapLock> lock;
    Check(bitmap->Lock(nullptr, WICBitmapLockWrite, lock.ReleaseAndGetAddressOf()), "Cannot create the image");
    UINT stride = 0, size = 0;
    BYTE* pixels = nullptr;
    Check(lock->GetStride(&stride), "Cannot create the image");
    Check(lock->GetDataPointer(&size, &pixels), "Cannot create the image");
    if (stride != static_cast<UINT>(width) * 4) Raise("Cannot create the image", E_UNEXPECTED);
    // The bitmap's rows top-down, straight into the image.
    ReadPixels32(source, pixels);
    if (alpha == afDefined) {
      const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
      for (size_t i = 0; i < count; ++i) {
        BYTE* p = pixels + 4 * i;
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<BYTE>((p[c] * a + 127) / 255);
      }
    }
  }
  bitmap_ = std::move(bitmap);
}

void TWICImage::SaveToFile(const UnicodeString& fileName) const {
  if (!bitmap_) throw EWICImageError("Cannot save an empty image.");
  const GUID* container = ContainerOfFormat(imageFormat_);
  if (container == nullptr) Raise("No encoder for the image format", WINCODEC_ERR_COMPONENTNOTFOUND);

  // Encoded in memory first, so that a failed encoding leaves an existing
  // file alone.
  ComPtr<IStream> encoded;
  encoded.Attach(SHCreateMemStream(nullptr, 0));
  if (!encoded) Raise("Cannot save the image", E_OUTOFMEMORY);
  ComPtr<IWICBitmapEncoder> encoder;
  Check(factory_->CreateEncoder(*container, nullptr, encoder.ReleaseAndGetAddressOf()),
        "No encoder for the image format");
  Check(encoder->Initialize(encoded.Get(), WICBitmapEncoderNoCache), "Cannot encode the image");
  ComPtr<IWICBitmapFrameEncode> frame;
  Check(encoder->CreateNewFrame(frame.ReleaseAndGetAddressOf(), nullptr), "Cannot encode the image");
  Check(frame->Initialize(nullptr), "Cannot encode the image");
  UINT width = 0, height = 0;
  Check(bitmap_->GetSize(&width, &height), "Cannot encode the image");
  Check(frame->SetSize(width, height), "Cannot encode the image");
  WICPixelFormatGUID format;
  Check(bitmap_->GetPixelFormat(&format), "Cannot encode the image");
  Check(frame->SetPixelFormat(&format), "Cannot encode the image");
  Check(frame->WriteSource(bitmap_.Get(), nullptr), "Cannot encode the image");
  Check(frame->Commit(), "Cannot encode the image");
  Check(encoder->Commit(), "Cannot encode the image");

  ULARGE_INTEGER size{};
  LARGE_INTEGER zero{};
  Check(encoded->Seek(zero, STREAM_SEEK_END, &size), "Cannot save the image");
  Check(encoded->Seek(zero, STREAM_SEEK_SET, nullptr), "Cannot save the image");
  ComPtr<IStream> file;
  Check(SHCreateStreamOnFileEx(PWideChar(fileName), STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_WRITE,
                               FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, file.ReleaseAndGetAddressOf()),
        "Cannot create the file");
  ULARGE_INTEGER written{};
  Check(encoded->CopyTo(file.Get(), size, nullptr, &written), "Cannot write the file");
  if (written.QuadPart != size.QuadPart) Raise("Cannot write the file", STG_E_MEDIUMFULL);
}

// The decoded picture as 32-bit premultiplied BGRA, converted row by row
// straight into the bitmap's scan lines.
void TBitmap::Assign(const TWICImage& source) {
  IWICBitmap* picture = source.Handle();
  const int width = source.Width();
  const int height = source.Height();
  if (picture == nullptr || width <= 0 || height <= 0) {
    Assign(nullptr);
    return;
  }
  ComPtr<IWICBitmapSource> converted;
  Check(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, picture, converted.ReleaseAndGetAddressOf()),
        "Cannot convert the image");
  Assign(nullptr);
  SetPixelFormat(pf32bit);
  SetSize(width, height);
  const UINT stride = static_cast<UINT>(width) * 4;
  try {
    for (int y = 0; y < height; ++y) {
      const WICRect row = {0, y, width, 1};
      Check(converted->CopyPixels(&row, stride, stride, static_cast<BYTE*>(ScanLine(y))), "Cannot convert the image");
    }
  } catch (...) {
    Assign(nullptr);
    throw;
  }
  SetAlphaFormat(afDefined);
}

}  // namespace vcl
