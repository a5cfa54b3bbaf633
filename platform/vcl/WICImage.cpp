#include "vcl/WICImage.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>

#include "files/FileReplace.h"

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

// An IStream over one of our streams, for a decoder to read or an encoder to
// write: the data from the stream's position at creation on, presented as a
// stream of its own that starts at 0. (Some decoders, Wine's among them, read
// from offset 0 whatever position the stream they are given stands at.) It
// lives as long as its references; the stream must outlive the coder's use of
// it (a decoder reads its data when it is created).
// A file's stream reports the file's name, as a file stream's Stat does.
class TStreamAdapter final : public IStream {
 public:
  TStreamAdapter(TStream& stream, const UnicodeString& name)
      : stream_(stream), base_(stream.Position()), name_(name) {}

  static ComPtr<IStream> Create(TStream& stream, const UnicodeString& name = {}) {
    ComPtr<IStream> adapter;
    adapter.Attach(std::make_unique<TStreamAdapter>(stream, name).release());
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
      // Our streams show a failed read only by ending before the size they
      // claim; to the decoder that is a read fault, not the end of the data.
      if (got < static_cast<std::int64_t>(cb) && stream_.Position() < stream_.Size()) return STG_E_READFAULT;
      return S_OK;
    } catch (...) {
      return STG_E_READFAULT;
    }
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    try {
      const auto written = stream_.Write64(pv, static_cast<std::int64_t>(cb));
      if (pcbWritten) *pcbWritten = static_cast<ULONG>(written);
      return written == static_cast<std::int64_t>(cb) ? S_OK : STG_E_MEDIUMFULL;
    } catch (...) {
      return STG_E_WRITEFAULT;
    }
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
  HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    try {
      *pstatstg = STATSTG{};
      pstatstg->type = STGTY_STREAM;
      pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(std::max<std::int64_t>(stream_.Size() - base_, 0));
      if (!name_.empty() && (grfStatFlag & STATFLAG_NONAME) == 0) {
        const std::size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
        auto* name = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        if (name == nullptr) return E_OUTOFMEMORY;
        std::memcpy(name, name_.c_str(), bytes);
        pstatstg->pwcsName = name;
      }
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
  const UnicodeString name_;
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
  // A size no bitmap can hold is a damaged header: refused before any pixel
  // is decoded.
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height), "Cannot read the image's size");
  if (!BitmapCanHold(width, height, 32)) Raise("The image is larger than a bitmap can hold", WINCODEC_ERR_BADIMAGE);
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
  container_ = container;
}

void TWICImage::LoadFromFile(const UnicodeString& fileName) {
  bitmap_ = nullptr;
  ComPtr<IWICBitmapDecoder> decoder;
  Check(factory_->CreateDecoderFromFilename(PWideChar(fileName), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                            decoder.ReleaseAndGetAddressOf()),
        "Cannot open the image");
  Load(decoder.Get());
}

void TWICImage::LoadFromStream(TStream& stream) { LoadFromStream(stream, {}); }

void TWICImage::LoadFromStream(TStream& stream, const UnicodeString& fileName) {
  bitmap_ = nullptr;
  // A stream that another reader left at its end is read again from its
  // beginning.
  if (stream.Position() >= stream.Size()) stream.SetPosition(0);
  ComPtr<IWICBitmapDecoder> decoder;
  Check(factory_->CreateDecoderFromStream(TStreamAdapter::Create(stream, fileName).Get(), nullptr,
                                          WICDecodeMetadataCacheOnDemand, decoder.ReleaseAndGetAddressOf()),
        "Cannot read the image");
  Load(decoder.Get());
}

void TWICImage::Assign(const TBitmap& source) {
  const int width = source.Width();
  const int height = source.Height();
  imageFormat_ = wifBmp;
  container_ = GUID_ContainerFormatBmp;
  if (source.Empty() || width <= 0 || height <= 0) {
    bitmap_ = nullptr;
    return;
  }
  // Only a 32-bit DIB section can carry alpha. Any other bitmap's fourth byte
  // (a device-dependent bitmap's is 0) is no alpha at all: such a picture is
  // taken opaque, whatever its alpha format says.
  const TAlphaFormat alpha = source.PixelFormat() == pf32bit ? source.AlphaFormat() : afIgnored;
  // Straight alpha stays straight, as the encoders want it: premultiplying
  // here would lose the colour of every faint pixel.
  const GUID& format = alpha == afIgnored   ? GUID_WICPixelFormat32bppBGR
                       : alpha == afDefined ? GUID_WICPixelFormat32bppBGRA
                                            : GUID_WICPixelFormat32bppPBGRA;
  ComPtr<IWICBitmap> bitmap;
  Check(factory_->CreateBitmap(static_cast<UINT>(width), static_cast<UINT>(height), format, WICBitmapCacheOnLoad,
                               bitmap.ReleaseAndGetAddressOf()),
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
  }
  bitmap_ = std::move(bitmap);
}

void TWICImage::SaveToFile(const UnicodeString& fileName) const {
  if (!bitmap_) throw EWICImageError("Cannot save an empty image.");
  const GUID* container = ContainerOfFormat(imageFormat_);
  if (container == nullptr) Raise("No encoder for the image format", WINCODEC_ERR_COMPONENTNOTFOUND);

  // Encoded in memory first, then written as a whole by the platform's
  // writer: neither a failed encoding nor a failed write (a full disk)
  // leaves a damaged file.
  TMemoryStream encoded;
  ComPtr<IWICBitmapEncoder> encoder;
  Check(factory_->CreateEncoder(*container, nullptr, encoder.ReleaseAndGetAddressOf()),
        "No encoder for the image format");
  Check(encoder->Initialize(TStreamAdapter::Create(encoded).Get(), WICBitmapEncoderNoCache),
        "Cannot encode the image");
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
  // The coder's references to the stream go before the stream does.
  frame = nullptr;
  encoder = nullptr;

  const std::span<const std::byte> bytes(static_cast<const std::byte*>(encoded.Memory()),
                                         static_cast<std::size_t>(encoded.Size()));
  if (const std::error_code error = files::WriteWholeFile(fileName, bytes))
    throw EWICImageError("Cannot write the file: " + error.message() + ".");
}

// The decoded picture as 32-bit BGRA with straight alpha, converted row by
// row straight into the bitmap's scan lines: kept straight, a colour survives
// whatever its alpha, so that saving gives the file's own colours back.
void TBitmap::Assign(const TWICImage& source) {
  IWICBitmap* picture = source.Handle();
  const int width = source.Width();
  const int height = source.Height();
  if (picture == nullptr || width <= 0 || height <= 0) {
    Assign(nullptr);
    return;
  }
  ComPtr<IWICBitmapSource> converted;
  Check(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, picture, converted.ReleaseAndGetAddressOf()),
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

ComPtr<IStream> CreateStreamAdapter(TStream& stream, const UnicodeString& fileName) {
  return TStreamAdapter::Create(stream, fileName);
}

}  // namespace vcl
