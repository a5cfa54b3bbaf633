/*
 * Implements an imaging factory whose objects decode files and streams, hold bitmaps, convert
 * pixel formats and encode single images. Reading starts with bytes gathered into an EncodedImage.
 * A Decoder reads headers from it, and its frames decode on the first request for pixels. Frames
 * and bitmaps also implement PixelSource, so converters and new bitmaps can take their shared
 * pixel block instead of copying through CopyPixels. Writing goes the other way: a frame collects
 * rows in a PixelData block, its Commit encodes them and hands the bytes to the encoder that owns
 * it, and the encoder's own Commit comes last.
 */
#include "win32/wincodec.h"

#include "win32/com_internal.h"
#include "win32/kernel.h"
#include "win32/wic_codec.h"
#include "win32/wic_pixels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using win32_internal::ComObject;
using win32_internal::Guarded;
using win32_internal::ErrnoToHResult;
using win32_internal::MakeComObject;
using win32_internal::ReturnObject;
using namespace wic_internal;

namespace {

using EncodedImagePtr = std::shared_ptr<const EncodedImage>;

// The whole file; an HRESULT_FROM_WIN32 code when it cannot be read.
HRESULT ReadWholeFile(LPCWSTR fileName, std::vector<BYTE>& bytes) {
  // With -1 as the length the count includes the terminator, so 1 means an empty name and 0 a
  // failed conversion. Both are reported as a missing file.
  const int size = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::string path(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, fileName, -1, path.data(), size, nullptr, nullptr);
  int fd;
  // A signal can interrupt open before it finishes. EINTR is therefore tried again rather than
  // reported as a failure.
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrnoToHResult(errno);
  // Closes the descriptor on each return below, and also when a resize throws.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info;
  // Directories, pipes and devices are turned away here. Their st_size says nothing about how much
  // there is to read, and a pipe could block the loop.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (true) {
    // A read of zero bytes returns 0 just as the end of the file does, so the buffer needs free
    // room before each read. A 100-byte file is read in one go, the buffer then grows to 65636
    // bytes, the next read returns 0, and the final resize cuts it back to 100. A file that shrank
    // meanwhile is cut the same way.
    if (done == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);  // the file grew
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return S_OK;
}

// The most a stream gives the component for one image: beyond the encoded
// pictures that reach the last decoder of the chain by stream (FreeImage and
// LibRaw take up to 4 and 2 GiB before it), and the end of a stream that
// never ends.
constexpr size_t kMaxStreamBytes = size_t{256} << 20;

// The stream from its position to its end, read in pieces into a block that
// grows with what arrives (the size a stream claims is no promise). A read
// that fails fails the whole: a picture is never decoded from part of its
// data as if it were all. E_OUTOFMEMORY when the stream holds more than
// `limit` (kMaxStreamBytes unless the stream is a file's).
HRESULT ReadRestOfStream(IStream& stream, std::vector<BYTE>& bytes, size_t limit = kMaxStreamBytes) {
  // Appends to whatever bytes already holds, since the position in the block is its current size.
  // A short read is normal and the loop goes on; a successful read of zero bytes is what ends it.
  constexpr size_t kChunk = size_t{1} << 20;
  while (true) {
    const size_t done = bytes.size();
    if (done > limit) return E_OUTOFMEMORY;
    // One byte more than the limit may be asked for, which tells a stream that ends exactly at the
    // limit from a longer one. With a limit of 100 and 100 bytes read, want is 1: a read of 0 ends
    // well, while a read of 1 makes done 101 and fails on the next round. limit + 1 must not wrap,
    // so callers keep limit below SIZE_MAX.
    const auto want = static_cast<ULONG>(std::min(kChunk, limit + 1 - done));
    // Doubling, but never past the most a stream may give.
    if (bytes.capacity() < done + want)
      bytes.reserve(std::min(std::max(2 * bytes.capacity(), done + want), limit + 1));
    bytes.resize(done + want);
    ULONG got = 0;
    const HRESULT hr = stream.Read(bytes.data() + done, want, &got);
    // Cuts the block to what arrived, before the result is looked at. The min keeps a stream that
    // reports more than it was asked for from stretching the block over bytes it was not given
    // room for.
    bytes.resize(done + std::min(got, want));
    if (FAILED(hr)) return hr;
    if (got == 0) break;
  }
  return S_OK;
}

// ---- Bitmaps -----------------------------------------------------------------

class Bitmap;

// Direct access to a rectangle of a bitmap's pixels for as long as the object lives. There is no
// explicit unlock call: releasing the last reference runs the destructor, which gives the lock
// back to the bitmap.
class BitmapLock final : public ComObject<BitmapLock, IWICBitmapLock> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICBitmapLock};

  BitmapLock(ComPtr<Bitmap> owner, PixelData& pixels, const WICRect& rect, bool write)
      : owner_(std::move(owner)), pixels_(pixels), rect_(rect), write_(write) {}
  ~BitmapLock();
  // A copy would run the destructor a second time for one lock and upset the bitmap's count of
  // readers.
  BitmapLock(const BitmapLock&) = delete;
  BitmapLock& operator=(const BitmapLock&) = delete;

  HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) override {
    if (puiWidth == nullptr || puiHeight == nullptr) return E_INVALIDARG;
    *puiWidth = static_cast<UINT>(rect_.Width);
    *puiHeight = static_cast<UINT>(rect_.Height);
    return S_OK;
  }
  HRESULT GetStride(UINT* pcbStride) override {
    // This is the stride of the whole bitmap, not of the locked rectangle, because the pointer
    // goes straight into the bitmap's block.
    if (pcbStride == nullptr) return E_INVALIDARG;
    *pcbStride = pixels_.stride;
    return S_OK;
  }
  HRESULT GetDataPointer(UINT* pcbBufferSize, BYTE** ppbData) override {
    if (pcbBufferSize == nullptr || ppbData == nullptr) return E_INVALIDARG;
    // The offset is rounded down to a whole byte. At 24 bits per pixel, X = 3 gives byte 9; at 1
    // bit per pixel, X = 10 gives byte 1, and the pixel wanted is the third bit of that byte. The
    // size counts full strides for all rows but the last, which counts its pixels alone: 3 x 2
    // pixels at 24 bits in a bitmap with stride 16 give 16 + 9 = 25 bytes.
    const size_t firstByte = static_cast<size_t>(rect_.X) * pixels_.format->bitsPerPixel / 8;
    *ppbData = pixels_.Row(static_cast<UINT>(rect_.Y)) + firstByte;
    *pcbBufferSize = rect_.Height == 0 ? 0
                                       : pixels_.stride * static_cast<UINT>(rect_.Height - 1) +
                                             RowBytes(*pixels_.format, static_cast<UINT>(rect_.Width));
    return S_OK;
  }
  HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override {
    if (pPixelFormat == nullptr) return E_INVALIDARG;
    *pPixelFormat = pixels_.format->guid;
    return S_OK;
  }

 private:
  // Keeps the bitmap, and through it the pixel block, alive while the caller holds the lock, even
  // if the caller has released the bitmap itself.
  ComPtr<Bitmap> owner_;
  // A plain reference stays valid because Bitmap replaces its block only when it takes a write
  // lock, and it refuses that while readers exist.
  PixelData& pixels_;
  WICRect rect_;
  bool write_;
};

// Pixels in memory. A bitmap made from one of the component's own sources
// shares the source's pixel block until it is locked for writing.
class Bitmap final : public ComObject<Bitmap, IWICBitmap>, public PixelSource {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICBitmapSource,
                                                                    &IID_IWICBitmap};

  // The two constructors set exactly one of own_ and shared_, chosen by whether the block is
  // const. Data() relies on one of them being set.
  Bitmap(std::shared_ptr<PixelData> own, double dpiX, double dpiY) : own_(std::move(own)), dpiX_(dpiX), dpiY_(dpiY) {}
  Bitmap(std::shared_ptr<const PixelData> shared, double dpiX, double dpiY)
      : shared_(std::move(shared)), dpiX_(dpiX), dpiY_(dpiY) {}

  HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) override {
    if (puiWidth == nullptr || puiHeight == nullptr) return E_INVALIDARG;
    *puiWidth = Data().width;
    *puiHeight = Data().height;
    return S_OK;
  }
  HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override {
    if (pPixelFormat == nullptr) return E_INVALIDARG;
    *pPixelFormat = Data().format->guid;
    return S_OK;
  }
  HRESULT GetResolution(double* pDpiX, double* pDpiY) override {
    if (pDpiX == nullptr || pDpiY == nullptr) return E_INVALIDARG;
    *pDpiX = dpiX_;
    *pDpiY = dpiY_;
    return S_OK;
  }
  // Palettes are not handed out through this interface. They travel inside PixelData, which the
  // component's own converters reach through SharedPixels.
  HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
  HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) override {
    // The mutex is held for the whole copy, so a write lock cannot be granted in the middle of it.
    // Read locks do not get in the way.
    std::lock_guard guard(mutex_);
    if (writeLocked_) return WINCODEC_ERR_ALREADYLOCKED;
    const PixelData& data = Data();
    WICRect rect;
    const HRESULT hr =
        CheckCopyRequest(*data.format, data.width, data.height, prc, cbStride, cbBufferSize, pbBuffer, rect);
    if (SUCCEEDED(hr)) CopyPixelRect(data, rect, cbStride, pbBuffer);
    return hr;
  }

  HRESULT Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) override {
    if (ppILock == nullptr) return E_INVALIDARG;
    *ppILock = nullptr;
    // A request for both reading and writing counts as a write lock, with its exclusive rules. A
    // request for neither is refused.
    const bool write = (flags & WICBitmapLockWrite) != 0;
    if ((flags & (WICBitmapLockRead | WICBitmapLockWrite)) == 0) return E_INVALIDARG;
    return Guarded([&] {
      std::lock_guard guard(mutex_);
      const PixelData& data = Data();
      WICRect rect = {0, 0, static_cast<INT>(data.width), static_cast<INT>(data.height)};
      if (prcLock != nullptr) {
        rect = *prcLock;
        // The sums are made in 64 bits because X and Width may each be valid while their sum
        // exceeds INT: X = 2147483647 with Width = 1 would overflow. The sign checks come first,
        // so the conversions to unsigned keep their values. An empty rectangle inside the bitmap
        // is accepted.
        if (rect.X < 0 || rect.Y < 0 || rect.Width < 0 || rect.Height < 0 ||
            static_cast<std::uint64_t>(rect.X) + static_cast<UINT>(rect.Width) > data.width ||
            static_cast<std::uint64_t>(rect.Y) + static_cast<UINT>(rect.Height) > data.height)
          return E_INVALIDARG;
      }
      // Several readers may hold locks together, but a writer must be alone. Nothing waits here: a
      // conflict is returned at once and the caller has to try again later.
      if (writeLocked_ || (write && readLocks_ > 0)) return WINCODEC_ERR_ALREADYLOCKED;
      // Copy on write: the shared block may belong to a decoded frame, so it is cloned before
      // anyone can write to it. The clone is made before shared_ is dropped, so a failed
      // allocation leaves the bitmap as it was. After the reset, data may refer to a block that is
      // gone, which is why the write case below takes *own_.
      if (write && !own_) {
        own_ = shared_->Clone();
        shared_.reset();
      }
      // The lock object is made before the state changes. If its allocation throws, no destructor
      // runs to undo a lock, so none may have been counted yet.
      auto lock = MakeComObject<BitmapLock>(ComPtr<Bitmap>(this), write ? *own_ : const_cast<PixelData&>(data), rect,
                                            write);
      if (write)
        writeLocked_ = true;
      else
        ++readLocks_;
      return ReturnObject(std::move(lock), ppILock);
    });
  }
  HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
  HRESULT SetResolution(double dpiX, double dpiY) override {
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    return S_OK;
  }

  HRESULT SharedPixels(std::shared_ptr<const PixelData>& pixels) override {
    std::lock_guard guard(mutex_);
    if (writeLocked_) return WINCODEC_ERR_ALREADYLOCKED;
    // The receiver gets shared ownership, so the block outlives this bitmap or its later switch to
    // another block if need be.
    pixels = own_ ? std::shared_ptr<const PixelData>(own_) : shared_;
    return S_OK;
  }

  // Called by the destructor of BitmapLock, once for each lock granted. The argument must be the
  // kind that was granted, or a reader would clear the writer's flag.
  void Unlock(bool write) {
    std::lock_guard guard(mutex_);
    if (write)
      writeLocked_ = false;
    else
      --readLocks_;
  }

 private:
  const PixelData& Data() const { return own_ ? *own_ : *shared_; }

  std::shared_ptr<PixelData> own_;
  std::shared_ptr<const PixelData> shared_;
  double dpiX_;
  double dpiY_;
  // Held by Lock, Unlock, CopyPixels and SharedPixels while they test the lock state and choose or
  // replace the block.
  std::mutex mutex_;
  bool writeLocked_ = false;
  int readLocks_ = 0;
};

// Defined here rather than in the class because it needs the complete Bitmap type.
BitmapLock::~BitmapLock() { owner_->Unlock(write_); }

// ---- Decoding ------------------------------------------------------------------

class FrameDecode final : public ComObject<FrameDecode, IWICBitmapFrameDecode>, public PixelSource {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICBitmapSource,
                                                                    &IID_IWICBitmapFrameDecode};

  // The size, format and resolution come from the header that was already read, so asking for them
  // does not decode the picture.
  FrameDecode(EncodedImagePtr image, UINT index, const FrameInfo& info)
      : image_(std::move(image)), index_(index), info_(info) {}

  HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) override {
    if (puiWidth == nullptr || puiHeight == nullptr) return E_INVALIDARG;
    *puiWidth = info_.width;
    *puiHeight = info_.height;
    return S_OK;
  }
  HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override {
    if (pPixelFormat == nullptr) return E_INVALIDARG;
    *pPixelFormat = info_.format->guid;
    return S_OK;
  }
  HRESULT GetResolution(double* pDpiX, double* pDpiY) override {
    if (pDpiX == nullptr || pDpiY == nullptr) return E_INVALIDARG;
    *pDpiX = info_.dpiX;
    *pDpiY = info_.dpiY;
    return S_OK;
  }
  HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
  HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) override {
    return Guarded([&] {
      WICRect rect;
      // The request is checked against the header first, so a bad rectangle or a small buffer is
      // refused without the cost of decoding.
      HRESULT hr =
          CheckCopyRequest(*info_.format, info_.width, info_.height, prc, cbStride, cbBufferSize, pbBuffer, rect);
      if (FAILED(hr)) return hr;
      std::shared_ptr<const PixelData> pixels;
      // Even a request for one row decodes the whole frame, but just once: later requests copy
      // from the kept block.
      hr = SharedPixels(pixels);
      if (SUCCEEDED(hr)) CopyPixelRect(*pixels, rect, cbStride, pbBuffer);
      return hr;
    });
  }

  // Decodes on first use and keeps the pixels for the frame's lifetime.
  HRESULT SharedPixels(std::shared_ptr<const PixelData>& pixels) override {
    return Guarded([&] {
      // Held during decoding, so a second thread that asks meanwhile waits and then finds the
      // finished block instead of decoding again.
      std::lock_guard guard(mutex_);
      if (!pixels_) {
        const HRESULT hr = DecodeFrame(*image_, index_, info_, pixels_);
        if (FAILED(hr)) return hr;
      }
      pixels = pixels_;
      return S_OK;
    });
  }

  double DpiX() const { return info_.dpiX; }
  double DpiY() const { return info_.dpiY; }

 private:
  // Shared with the decoder and its other frames, so a frame can still decode after the decoder
  // has been released.
  EncodedImagePtr image_;
  UINT index_;
  FrameInfo info_;
  std::mutex mutex_;
  std::shared_ptr<const PixelData> pixels_;
};

class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICBitmapDecoder};

  Decoder(EncodedImagePtr image, const FrameInfo& first) : image_(std::move(image)), first_(first) {}

  // Reads the first frame's header; fails when no codec takes the data.
  static HRESULT Create(EncodedImage image, IWICBitmapDecoder** decoder) {
    // This changes the bytes, so it has to happen before they become the const image that the
    // decoder and its frames share.
    DropJpegComments(image.bytes);
    auto shared = std::make_shared<const EncodedImage>(std::move(image));
    FrameInfo first;
    // Reading the header now makes unusable data fail at creation. The result is kept in first_
    // and answers later calls for the container format and frame 0.
    const HRESULT hr = ReadFrameInfo(*shared, 0, first);
    if (FAILED(hr)) return hr;
    return ReturnObject(MakeComObject<Decoder>(std::move(shared), first), decoder);
  }

  HRESULT GetContainerFormat(GUID* pguidContainerFormat) override {
    if (pguidContainerFormat == nullptr) return E_INVALIDARG;
    *pguidContainerFormat = first_.container;
    return S_OK;
  }
  HRESULT GetFrameCount(UINT* pCount) override {
    if (pCount == nullptr) return E_INVALIDARG;
    // The count is worked out again on each call, not kept.
    return Guarded([&] { return CountFrames(*image_, *pCount); });
  }
  HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** ppIBitmapFrame) override {
    if (ppIBitmapFrame == nullptr) return E_INVALIDARG;
    *ppIBitmapFrame = nullptr;
    return Guarded([&] {
      // Frame 0 reuses the header read at creation. A later frame has its own size, format and
      // resolution, so its header is read here, and a failure leaves the caller's pointer null.
      FrameInfo info = first_;
      if (index > 0) {
        const HRESULT hr = ReadFrameInfo(*image_, index, info);
        if (FAILED(hr)) return hr;
      }
      return ReturnObject(MakeComObject<FrameDecode>(image_, index, info), ppIBitmapFrame);
    });
  }

 private:
  EncodedImagePtr image_;
  FrameInfo first_;
};

// ---- Conversion ----------------------------------------------------------------

class FormatConverter final : public ComObject<FormatConverter, IWICFormatConverter> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICBitmapSource,
                                                                    &IID_IWICFormatConverter};

  HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) override {
    // source_ doubles as the mark of a finished Initialize. The two format pointers are set along
    // with it, so no method needs to test them separately.
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->GetSize(puiWidth, puiHeight);
  }
  HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override {
    if (pPixelFormat == nullptr) return E_INVALIDARG;
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    *pPixelFormat = target_->guid;
    return S_OK;
  }
  HRESULT GetResolution(double* pDpiX, double* pDpiY) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->GetResolution(pDpiX, pDpiY);
  }
  HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
  HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    return Guarded([&] {
      UINT width = 0, height = 0;
      HRESULT hr = source_->GetSize(&width, &height);
      if (FAILED(hr)) return hr;
      WICRect rect;
      // Stride and buffer size are checked against the target format, since that is what the
      // caller receives. For a 5-pixel row from an 8-bit source to 32 bits, the stride must hold
      // 20 bytes.
      hr = CheckCopyRequest(*target_, width, height, prc, cbStride, cbBufferSize, pbBuffer, rect);
      if (FAILED(hr) || rect.Width == 0 || rect.Height == 0) return hr;
      const auto count = static_cast<UINT>(rect.Width);
      // One row of straight colours, reused for each row. Going through this common form means
      // each format needs just an unpacking step, and each target a packing step, instead of code
      // for each pair.
      std::vector<Rgba8> colours(count);
      // The component's own sources are read in place (with their palette);
      // others row by row through CopyPixels.
      std::shared_ptr<const PixelData> pixels;
      // A bitmap that is locked for writing refuses here, and that error goes to the caller. A
      // converter is not a PixelSource, so a chain of converters takes the row-by-row path.
      if (auto* own = dynamic_cast<PixelSource*>(source_.Get())) {
        hr = own->SharedPixels(pixels);
        if (FAILED(hr)) return hr;
      } else if (sourceFormat_->layout == Layout::Indexed) {
        // CopyPixels delivers bare palette indexes, which mean nothing without the palette.
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
      }
      std::vector<BYTE> row(pixels ? 0 : RowBytes(*sourceFormat_, count));
      for (INT y = 0; y < rect.Height; ++y) {
        const auto sourceY = static_cast<UINT>(rect.Y + y);
        if (pixels) {
          UnpackRow(*sourceFormat_, pixels->Row(sourceY), static_cast<UINT>(rect.X), count, pixels->palette,
                    colours.data());
        } else {
          const WICRect line = {rect.X, rect.Y + y, rect.Width, 1};
          hr = source_->CopyPixels(&line, static_cast<UINT>(row.size()), static_cast<UINT>(row.size()), row.data());
          if (FAILED(hr)) return hr;
          // The source has already applied rect.X, so the pixels start at 0 in this row. In the
          // shared block above they start at rect.X.
          UnpackRow(*sourceFormat_, row.data(), 0, count, {}, colours.data());
        }
        PackRow(*target_, colours.data(), count, pbBuffer + static_cast<size_t>(y) * cbStride);
      }
      return S_OK;
    });
  }

  HRESULT Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat, WICBitmapDitherType, IWICPalette*,
                     double, WICBitmapPaletteType) override {
    // The dither type, palette, threshold and palette type have no effect, as the targets that can
    // be produced are not indexed.
    if (pISource == nullptr) return E_INVALIDARG;
    if (source_) return WINCODEC_ERR_WRONGSTATE;
    WICPixelFormatGUID sourceFormat;
    const HRESULT hr = pISource->GetPixelFormat(&sourceFormat);
    if (FAILED(hr)) return hr;
    BOOL can = FALSE;
    CanConvert(sourceFormat, dstFormat, &can);
    if (!can) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // The members are set after the checks have passed, so a converter whose Initialize failed can
    // be initialized again. No pixels are read here; that waits for CopyPixels.
    source_ = ComPtr<IWICBitmapSource>(pISource);
    sourceFormat_ = FindPixelFormat(sourceFormat);
    target_ = FindPixelFormat(dstFormat);
    return S_OK;
  }
  HRESULT CanConvert(REFWICPixelFormatGUID srcPixelFormat, REFWICPixelFormatGUID dstPixelFormat,
                     BOOL* pfCanConvert) override {
    if (pfCanConvert == nullptr) return E_INVALIDARG;
    // A format the component does not know is an answer of FALSE with S_OK, not an error. The
    // source may be any known format, while the target is limited to those that CanProduce
    // accepts.
    const PixelFormat* target = FindPixelFormat(dstPixelFormat);
    *pfCanConvert = FindPixelFormat(srcPixelFormat) != nullptr && target != nullptr && CanProduce(*target);
    return S_OK;
  }

 private:
  ComPtr<IWICBitmapSource> source_;
  const PixelFormat* sourceFormat_ = nullptr;
  const PixelFormat* target_ = nullptr;
};

// ---- Component information ----------------------------------------------------

class PixelFormatInfo final : public ComObject<PixelFormatInfo, IWICPixelFormatInfo> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICComponentInfo,
                                                                    &IID_IWICPixelFormatInfo};

  // Keeps a reference to the format, not a copy, so the format must outlive this object.
  explicit PixelFormatInfo(const PixelFormat& format) : format_(format) {}

  HRESULT GetComponentType(WICComponentType* pType) override {
    if (pType == nullptr) return E_INVALIDARG;
    *pType = WICPixelFormat;
    return S_OK;
  }
  HRESULT GetCLSID(CLSID* pclsid) override {
    // The format's GUID serves as the class id too, matching CreateComponentInfo, which looks
    // formats up by the class id it is given.
    if (pclsid == nullptr) return E_INVALIDARG;
    *pclsid = format_.guid;
    return S_OK;
  }
  HRESULT GetFriendlyName(UINT cchFriendlyName, WCHAR* wzFriendlyName, UINT* pcchActual) override {
    if (pcchActual == nullptr) return E_INVALIDARG;
    // Counts the terminator: a name of 8 characters needs 9. The count is stored before the buffer
    // is checked, so a caller can pass a size of 0 to learn it, allocate, and call again. A buffer
    // that is too small gets the count and the error, but no part of the name.
    const auto needed = static_cast<UINT>(format_.name.size() + 1);
    *pcchActual = needed;
    if (cchFriendlyName == 0) return S_OK;
    if (wzFriendlyName == nullptr) return E_INVALIDARG;
    if (cchFriendlyName < needed) return HRESULT_FROM_WIN32(122);  // ERROR_INSUFFICIENT_BUFFER
    std::copy(format_.name.begin(), format_.name.end(), wzFriendlyName);
    wzFriendlyName[needed - 1] = 0;
    return S_OK;
  }
  HRESULT GetFormatGUID(GUID* pFormat) override {
    if (pFormat == nullptr) return E_INVALIDARG;
    *pFormat = format_.guid;
    return S_OK;
  }
  HRESULT GetBitsPerPixel(UINT* puiBitsPerPixel) override {
    if (puiBitsPerPixel == nullptr) return E_INVALIDARG;
    *puiBitsPerPixel = format_.bitsPerPixel;
    return S_OK;
  }
  HRESULT GetChannelCount(UINT* puiChannelCount) override {
    if (puiChannelCount == nullptr) return E_INVALIDARG;
    *puiChannelCount = format_.channelCount;
    return S_OK;
  }

 private:
  const PixelFormat& format_;
};

// ---- Encoding --------------------------------------------------------------------

class Encoder;

// Collects one image in memory. Initialize comes first, then size and format in either order, then
// rows from the top down, then Commit. Size and format are fixed once the pixel block exists,
// because its layout depends on them.
class FrameEncode final : public ComObject<FrameEncode, IWICBitmapFrameEncode> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICBitmapFrameEncode};

  FrameEncode(ComPtr<Encoder> owner, REFGUID container) : owner_(std::move(owner)), container_(container) {}

  HRESULT Initialize(IPropertyBag2*) override {
    if (initialized_) return WINCODEC_ERR_WRONGSTATE;
    initialized_ = true;
    return S_OK;
  }
  HRESULT SetSize(UINT uiWidth, UINT uiHeight) override {
    if (!initialized_ || pixels_) return WINCODEC_ERR_WRONGSTATE;
    // Sizes must fit the signed fields of WICRect. The same test stops a negative width or height
    // that WriteSource has converted to unsigned: -1 becomes 0xFFFFFFFF.
    if (uiWidth == 0 || uiHeight == 0 || uiWidth > 0x7FFFFFFF || uiHeight > 0x7FFFFFFF) return E_INVALIDARG;
    width_ = uiWidth;
    height_ = uiHeight;
    return S_OK;
  }
  HRESULT SetResolution(double dpiX, double dpiY) override {
    // Allowed after rows were written, unlike the size and format, because the resolution is first
    // used when Commit encodes.
    if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(dpiX > 0) || !(dpiY > 0)) return E_INVALIDARG;
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    return S_OK;
  }
  HRESULT SetPixelFormat(WICPixelFormatGUID* pPixelFormat) override {
    if (pPixelFormat == nullptr) return E_INVALIDARG;
    if (!initialized_ || pixels_) return WINCODEC_ERR_WRONGSTATE;
    // The format is a request, and the answer is written back through the same pointer.
    // WritePixels does no conversion, so its caller must supply rows in the format returned here.
    format_ = &ClosestWritable(*pPixelFormat);
    *pPixelFormat = format_->guid;
    return S_OK;
  }
  HRESULT WritePixels(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) override {
    // A width of 0 means that the size has not been set, since SetSize refuses 0.
    if (!initialized_ || committed_ || width_ == 0 || format_ == nullptr) return WINCODEC_ERR_WRONGSTATE;
    if (lineCount == 0) return S_OK;
    if (pbPixels == nullptr) return E_INVALIDARG;
    // rowsWritten_ does not exceed height_, so the subtraction cannot wrap.
    if (lineCount > height_ - rowsWritten_) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
    // The last row needs its pixels but not its padding. Three rows of 5 pixels at 24 bits with a
    // stride of 16 need 16 x 2 + 15 = 47 bytes. The product is made in 64 bits so that a large
    // stride cannot wrap and pass the test.
    const UINT rowBytes = RowBytes(*format_, width_);
    if (cbStride < rowBytes ||
        static_cast<std::uint64_t>(cbStride) * (lineCount - 1) + rowBytes > cbBufferSize)
      return E_INVALIDARG;
    return Guarded([&] {
      Allocate();
      for (UINT y = 0; y < lineCount; ++y)
        std::copy_n(pbPixels + static_cast<size_t>(y) * cbStride, rowBytes, pixels_->Row(rowsWritten_ + y));
      // Advanced after the copy, so the next call, whether WritePixels or WriteSource, goes on at
      // the row below.
      rowsWritten_ += lineCount;
      return S_OK;
    });
  }
  HRESULT WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) override {
    if (pIBitmapSource == nullptr) return E_INVALIDARG;
    if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    return Guarded([&] {
      UINT width = 0, height = 0;
      HRESULT hr = pIBitmapSource->GetSize(&width, &height);
      if (FAILED(hr)) return hr;
      WICRect rect = {0, 0, static_cast<INT>(width), static_cast<INT>(height)};
      if (prc != nullptr) rect = *prc;
      // A caller that has not set a size gets that of the rectangle. This must come before the
      // tests below, which compare with width_ and height_.
      if (width_ == 0) {
        hr = SetSize(static_cast<UINT>(rect.Width), static_cast<UINT>(rect.Height));
        if (FAILED(hr)) return hr;
      }
      if (rect.Width < 0 || static_cast<UINT>(rect.Width) != width_) return E_INVALIDARG;
      if (format_ == nullptr) {
        WICPixelFormatGUID sourceFormat;
        hr = pIBitmapSource->GetPixelFormat(&sourceFormat);
        if (FAILED(hr)) return hr;
        // The result needs no check: the pointer is valid, the frame is initialized, and no pixel
        // block can exist while format_ is null.
        SetPixelFormat(&sourceFormat);
      }
      if (rect.Height < 0 || static_cast<UINT>(rect.Height) > height_ - rowsWritten_)
        return WINCODEC_ERR_CODECTOOMANYSCANLINES;
      ComPtr<IWICBitmapSource> converted;
      // If the source already has the frame's format, this returns the source itself, and its rows
      // are copied without a conversion.
      hr = WICConvertBitmapSource(format_->guid, pIBitmapSource, converted.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      Allocate();
      // An empty strip writes nothing, but the block now exists, so size and format are fixed from
      // here on.
      if (rect.Height == 0) return S_OK;
      // The space left from the next free row to the end of the block. CopyPixels takes a 32-bit
      // size, so a larger value is capped; a plain cast would turn 4 GiB into 0.
      const std::uint64_t size = static_cast<std::uint64_t>(pixels_->stride) * (height_ - rowsWritten_);
      hr = converted->CopyPixels(&rect, pixels_->stride, static_cast<UINT>(std::min<std::uint64_t>(size, 0xFFFFFFFFu)),
                                 pixels_->Row(rowsWritten_));
      if (FAILED(hr)) return hr;
      // A failed copy returns before this line, so its rows do not count as written and the next
      // write starts at the same place.
      rowsWritten_ += static_cast<UINT>(rect.Height);
      return S_OK;
    });
  }
  HRESULT Commit() override;

 private:
  // BMP, PNG, TIFF and GIF keep alpha; JPEG has none. Indexed sources may
  // carry alpha in their palettes.
  const PixelFormat& ClosestWritable(REFWICPixelFormatGUID requested) const {
    // A PNG frame asked for an 8-bit indexed or premultiplied format gets 32bppBGRA, and a JPEG
    // frame gets 24bppBGR for the same request. Grey, 16-bit colour without alpha and unknown
    // GUIDs also end as 24bppBGR, so this does not fail.
    const PixelFormat* format = FindPixelFormat(requested);
    const bool alpha = format != nullptr && (HasAlpha(*format) || format->layout == Layout::Indexed);
    const bool jpeg = IsEqualGUID(container_, GUID_ContainerFormatJpeg);
    return PixelFormatOf(alpha && !jpeg ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR);
  }
  // Both ways of writing rows call this, and the first call makes the block. Size and format must
  // be set by then. From here on a non-null pixels_ makes SetSize and SetPixelFormat refuse.
  void Allocate() {
    if (!pixels_) pixels_ = PixelData::Allocate(width_, height_, *format_, true);
  }

  // Keeps the encoder and its stream alive until the frame is released, as Commit needs them.
  ComPtr<Encoder> owner_;
  GUID container_;
  bool initialized_ = false;
  bool committed_ = false;
  UINT width_ = 0;
  UINT height_ = 0;
  double dpiX_ = 96;
  double dpiY_ = 96;
  const PixelFormat* format_ = nullptr;
  std::shared_ptr<PixelData> pixels_;
  UINT rowsWritten_ = 0;
};

class Encoder final : public ComObject<Encoder, IWICBitmapEncoder> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICBitmapEncoder};

  explicit Encoder(REFGUID container) : container_(container) {}

  HRESULT Initialize(IStream* pIStream, WICBitmapEncoderCacheOption) override {
    if (pIStream == nullptr) return E_INVALIDARG;
    if (stream_) return WINCODEC_ERR_WRONGSTATE;
    stream_ = ComPtr<IStream>(pIStream);
    return S_OK;
  }
  HRESULT GetContainerFormat(GUID* pguidContainerFormat) override {
    if (pguidContainerFormat == nullptr) return E_INVALIDARG;
    *pguidContainerFormat = container_;
    return S_OK;
  }
  HRESULT CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) override {
    if (ppIFrameEncode == nullptr) return E_INVALIDARG;
    *ppIFrameEncode = nullptr;
    // There are no encoder options to offer, so the caller gets null and can pass that on to the
    // frame's Initialize.
    if (ppIEncoderOptions != nullptr) *ppIEncoderOptions = nullptr;
    if (!stream_ || frameCreated_) return WINCODEC_ERR_WRONGSTATE;
    return Guarded([&] {
      auto frame = MakeComObject<FrameEncode>(ComPtr<Encoder>(this), container_);
      // An encoder gives out one frame, so a second request is refused. The flag is set after the
      // frame has been made, so a failed allocation does not use up that chance.
      frameCreated_ = true;
      return ReturnObject(std::move(frame), ppIFrameEncode);
    });
  }
  HRESULT Commit() override {
    // The frame's own Commit must have succeeded first, as that is what sets frameWritten_.
    if (!frameWritten_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    committed_ = true;
    return stream_->Commit(STGC_DEFAULT);
  }

  // The encoded frame, written to the stream at its position.
  HRESULT WriteFrame(const std::vector<BYTE>& bytes) {
    if (frameWritten_) return WINCODEC_ERR_WRONGSTATE;
    size_t done = 0;
    while (done < bytes.size()) {
      // The stream takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
      const auto chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
      ULONG written = 0;
      const HRESULT hr = stream_->Write(bytes.data() + done, chunk, &written);
      if (FAILED(hr)) return hr;
      // A stream that reports success but takes nothing would keep this loop running for ever, so
      // it is treated as full. A partial write is fine: the loop goes on with the rest.
      if (written == 0) return STG_E_MEDIUMFULL;
      done += written;
    }
    frameWritten_ = true;
    return S_OK;
  }

 private:
  GUID container_;
  ComPtr<IStream> stream_;
  bool frameCreated_ = false;
  bool frameWritten_ = false;
  bool committed_ = false;
};

// Defined after Encoder because it calls WriteFrame. Rows that are still missing make it refuse,
// so a half-filled image is not encoded. The image is encoded completely in memory first, so a
// failure in encoding leaves the stream untouched.
HRESULT FrameEncode::Commit() {
  if (!initialized_ || committed_ || pixels_ == nullptr || rowsWritten_ != height_) return WINCODEC_ERR_WRONGSTATE;
  return Guarded([&] {
    std::vector<BYTE> encoded;
    HRESULT hr = Encode(container_, *pixels_, dpiX_, dpiY_, encoded);
    if (FAILED(hr)) return hr;
    hr = owner_->WriteFrame(encoded);
    if (SUCCEEDED(hr)) committed_ = true;
    return hr;
  });
}

// ---- The factory -----------------------------------------------------------------

class ImagingFactory final : public ComObject<ImagingFactory, IWICImagingFactory> {
 public:
  static constexpr std::initializer_list<const IID*> kInterfaces = {&IID_IUnknown, &IID_IWICImagingFactory};

  HRESULT CreateDecoderFromFilename(LPCWSTR wzFilename, const GUID*, DWORD, WICDecodeOptions,
                                    IWICBitmapDecoder** ppIDecoder) override {
    if (ppIDecoder == nullptr) return E_INVALIDARG;
    *ppIDecoder = nullptr;
    if (wzFilename == nullptr) return E_INVALIDARG;
    return Guarded([&] {
      EncodedImage image;
      const HRESULT hr = ReadWholeFile(wzFilename, image.bytes);
      if (FAILED(hr)) return hr;
      // The hint from the file name has priority; the data is examined when the name gives none.
      image.kindHint = KindHintForFileName(wzFilename);
      if (image.kindHint.empty()) image.kindHint = KindHintForData(image.bytes);
      return Decoder::Create(std::move(image), ppIDecoder);
    });
  }
  HRESULT CreateDecoderFromStream(IStream* pIStream, const GUID*, WICDecodeOptions,
                                  IWICBitmapDecoder** ppIDecoder) override {
    if (ppIDecoder == nullptr) return E_INVALIDARG;
    *ppIDecoder = nullptr;
    if (pIStream == nullptr) return E_INVALIDARG;
    return Guarded([&] {
      // A file's stream names its file, as file streams do: the name hints
      // at the formats without a signature, and a file is read whole, as
      // by name, up to the size it has.
      std::u16string name;
      size_t limit = kMaxStreamBytes;
      // A stream that cannot describe itself, or has no name, is still read, with the default
      // limit and a hint taken from its data.
      STATSTG stat{};
      if (SUCCEEDED(pIStream->Stat(&stat, STATFLAG_DEFAULT)) && stat.pwcsName != nullptr) {
        // Stat allocates the name and the caller must free it. Taking ownership before the copy
        // frees it even if the copy throws.
        const std::unique_ptr<WCHAR, decltype(&CoTaskMemFree)> owned(stat.pwcsName, &CoTaskMemFree);
        name = owned.get();
        // A named stream of 300 MiB raises the limit to 300 MiB, and one of 10 MiB keeps 256 MiB.
        // A size of SIZE_MAX or more is ignored, which keeps limit + 1 in ReadRestOfStream from
        // wrapping.
        if (stat.cbSize.QuadPart < SIZE_MAX) limit = std::max(limit, static_cast<size_t>(stat.cbSize.QuadPart));
      }
      EncodedImage image;
      // Reading starts at the stream's current position, without a rewind, so an image may lie
      // behind other data.
      const HRESULT hr = ReadRestOfStream(*pIStream, image.bytes, limit);
      if (FAILED(hr)) return hr;
      if (!name.empty()) image.kindHint = KindHintForFileName(name);
      if (image.kindHint.empty()) image.kindHint = KindHintForData(image.bytes);
      return Decoder::Create(std::move(image), ppIDecoder);
    });
  }
  HRESULT CreateComponentInfo(REFCLSID clsidComponent, IWICComponentInfo** ppIInfo) override {
    if (ppIInfo == nullptr) return E_INVALIDARG;
    *ppIInfo = nullptr;
    const PixelFormat* format = FindPixelFormat(clsidComponent);
    if (format == nullptr) return WINCODEC_ERR_COMPONENTNOTFOUND;
    return Guarded([&] { return ReturnObject(MakeComObject<PixelFormatInfo>(*format), ppIInfo); });
  }
  HRESULT CreateEncoder(REFGUID guidContainerFormat, const GUID*, IWICBitmapEncoder** ppIEncoder) override {
    if (ppIEncoder == nullptr) return E_INVALIDARG;
    *ppIEncoder = nullptr;
    if (!IsEncodableContainer(guidContainerFormat)) return WINCODEC_ERR_COMPONENTNOTFOUND;
    return Guarded([&] { return ReturnObject(MakeComObject<Encoder>(guidContainerFormat), ppIEncoder); });
  }
  HRESULT CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) override {
    if (ppIFormatConverter == nullptr) return E_INVALIDARG;
    *ppIFormatConverter = nullptr;
    return Guarded([&] { return ReturnObject(MakeComObject<FormatConverter>(), ppIFormatConverter); });
  }
  HRESULT CreateBitmap(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, WICBitmapCreateCacheOption,
                       IWICBitmap** ppIBitmap) override {
    if (ppIBitmap == nullptr) return E_INVALIDARG;
    *ppIBitmap = nullptr;
    const PixelFormat* format = FindPixelFormat(pixelFormat);
    if (format == nullptr) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // The upper bound keeps the sizes within INT, which Lock needs when it builds the rectangle of
    // the whole bitmap.
    if (uiWidth == 0 || uiHeight == 0 || uiWidth > 0x7FFFFFFF || uiHeight > 0x7FFFFFFF) return E_INVALIDARG;
    return Guarded([&] {
      // The block is cleared, so a new bitmap starts with zero in each byte.
      return ReturnObject(MakeComObject<Bitmap>(PixelData::Allocate(uiWidth, uiHeight, *format, true), 96.0, 96.0),
                          ppIBitmap);
    });
  }
  HRESULT CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource, WICBitmapCreateCacheOption,
                                 IWICBitmap** ppIBitmap) override {
    if (ppIBitmap == nullptr) return E_INVALIDARG;
    *ppIBitmap = nullptr;
    if (pIBitmapSource == nullptr) return E_INVALIDARG;
    return Guarded([&] {
      double dpiX = 96, dpiY = 96;
      // A missing resolution does not stop the copy. Both values are set again because the failed
      // call may have changed one of them.
      if (FAILED(pIBitmapSource->GetResolution(&dpiX, &dpiY))) dpiX = dpiY = 96;
      if (auto* own = dynamic_cast<PixelSource*>(pIBitmapSource)) {
        std::shared_ptr<const PixelData> pixels;
        // For a frame this is where decoding happens, so a damaged picture fails here. The new
        // bitmap then shares the block, and no pixels are copied.
        const HRESULT hr = own->SharedPixels(pixels);
        if (FAILED(hr)) return hr;
        return ReturnObject(MakeComObject<Bitmap>(std::move(pixels), dpiX, dpiY), ppIBitmap);
      }
      UINT width = 0, height = 0;
      WICPixelFormatGUID guid;
      // Sources of other kinds, converters among them, are copied now, so the new bitmap no longer
      // depends on them.
      HRESULT hr = pIBitmapSource->GetSize(&width, &height);
      if (SUCCEEDED(hr)) hr = pIBitmapSource->GetPixelFormat(&guid);
      if (FAILED(hr)) return hr;
      const PixelFormat* format = FindPixelFormat(guid);
      if (format == nullptr) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
      if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return E_INVALIDARG;
      auto pixels = PixelData::Allocate(width, height, *format, false);
      // CopyPixels takes the buffer size in 32 bits, so a larger block could not be described to
      // the source.
      if (pixels->Size() > 0xFFFFFFFFu) return E_OUTOFMEMORY;
      hr = pIBitmapSource->CopyPixels(nullptr, pixels->stride, static_cast<UINT>(pixels->Size()), pixels->bytes.get());
      if (FAILED(hr)) return hr;
      return ReturnObject(MakeComObject<Bitmap>(std::move(pixels), dpiX, dpiY), ppIBitmap);
    });
  }
  HRESULT CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, UINT cbStride,
                                 UINT cbBufferSize, BYTE* pbBuffer, IWICBitmap** ppIBitmap) override {
    if (ppIBitmap == nullptr) return E_INVALIDARG;
    *ppIBitmap = nullptr;
    const PixelFormat* format = FindPixelFormat(pixelFormat);
    if (format == nullptr) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (pbBuffer == nullptr || uiWidth == 0 || uiHeight == 0 || uiWidth > 0x7FFFFFFF || uiHeight > 0x7FFFFFFF)
      return E_INVALIDARG;
    // A result of 0 means that the row's size does not fit in 32 bits. As in WritePixels, the last
    // row may come without its padding.
    const UINT rowBytes = RowBytes(*format, uiWidth);
    if (rowBytes == 0 || cbStride < rowBytes ||
        static_cast<std::uint64_t>(cbStride) * (uiHeight - 1) + rowBytes > cbBufferSize)
      return E_INVALIDARG;
    return Guarded([&] {
      auto pixels = PixelData::Allocate(uiWidth, uiHeight, *format, true);
      // Copied row by row because the caller's stride may differ from the block's. The caller's
      // buffer is not needed after this call.
      for (UINT y = 0; y < uiHeight; ++y)
        std::copy_n(pbBuffer + static_cast<size_t>(y) * cbStride, rowBytes, pixels->Row(y));
      return ReturnObject(MakeComObject<Bitmap>(std::move(pixels), 96.0, 96.0), ppIBitmap);
    });
  }
};

}  // namespace

HRESULT win32_internal::CreateImagingFactory(REFIID riid, void** ppv) {
  // The codecs start with the first decode or encode.
  return Guarded([&] { return MakeComObject<ImagingFactory>()->QueryInterface(riid, ppv); });
}

extern "C" HRESULT WICConvertBitmapSource(REFWICPixelFormatGUID dstFormat, IWICBitmapSource* pISrc,
                                          IWICBitmapSource** ppIDst) {
  if (ppIDst == nullptr) return E_INVALIDARG;
  *ppIDst = nullptr;
  if (pISrc == nullptr) return E_INVALIDARG;
  return Guarded([&] {
    WICPixelFormatGUID sourceFormat;
    HRESULT hr = pISrc->GetPixelFormat(&sourceFormat);
    if (FAILED(hr)) return hr;
    // No conversion is needed, so the caller gets another reference to the source and not a new
    // object. This also lets through a format the component does not know, as long as both sides
    // name the same one.
    if (IsEqualGUID(sourceFormat, dstFormat)) return ReturnObject(ComPtr<IWICBitmapSource>(pISrc), ppIDst);
    auto converter = MakeComObject<FormatConverter>();
    // This refuses pairs that cannot be converted. On success the converter holds the source and
    // does the work when its pixels are asked for, so errors in decoding can still appear then.
    hr = converter->Initialize(pISrc, dstFormat, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return hr;
    return ReturnObject(std::move(converter), ppIDst);
  });
}
