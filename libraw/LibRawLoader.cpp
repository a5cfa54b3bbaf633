// The LibRaw back end's decoding: camera RAW files, memory blocks and streams
// into 32-bit bitmaps.
#include "libraw/LibRawLoader.h"

#include "libraw/LibRawBinding.h"
#include "libraw/LibRawFunctions.h"
#include "libraw/LibRawTypes.h"
#include "vcl/SysUtils.h"
#include "win32/kernel.h"

#include <climits>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace LibRawLoader {

namespace {

// The entry points of the bound library (all null while none is bound).
const TLibRawEntryPoints& LR() { return LibRawEntryPoints(); }

// LibRaw takes streams below 2 GiB.
constexpr std::int64_t MaxStreamBytes = INT32_MAX;

// An open file's content, mapped read-only for LibRaw, which takes it as a
// buffer. Empty (Data() null) when the file cannot be mapped or holds
// nothing.
class TMappedFile {
 public:
  explicit TMappedFile(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) return;
    if (static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) return;
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) return;
    view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    if (view_ != nullptr) size_ = static_cast<std::size_t>(size.QuadPart);
  }
  ~TMappedFile() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
  }
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  void* Data() const { return view_; }
  std::size_t Size() const { return size_; }

 private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  std::size_t size_ = 0;
};

// Opens the file's data in the handle; 0 on success, as LibRaw answers. The
// mapping must outlive LibRaw's use of the data, that is the handle.
int OpenFileData(libraw_data_t* data, HANDLE file, std::optional<TMappedFile>& mapping) {
  if (file == nullptr) return LIBRAW_IO_ERROR;
  mapping.emplace(file);
  if (mapping->Data() == nullptr) return LIBRAW_IO_ERROR;
  return LR().libraw_open_buffer(data, mapping->Data(), mapping->Size());
}

bool InfoAvailable() {
  return LibRawLoaded() && LR().libraw_init != nullptr && LR().libraw_open_buffer != nullptr &&
         LR().libraw_adjust_sizes_info_only != nullptr && LR().libraw_close != nullptr;
}

bool DecodeAvailable() {
  return LibRawLoaded() && LR().libraw_init != nullptr && LR().libraw_open_buffer != nullptr &&
         LR().libraw_unpack != nullptr && LR().libraw_dcraw_process != nullptr &&
         LR().libraw_dcraw_make_mem_image != nullptr && LR().libraw_dcraw_clear_mem != nullptr &&
         LR().libraw_close != nullptr;
}

// Closes a processing handle exactly once, on every way out.
struct THandleCloser {
  Tlibraw_close close;
  void operator()(libraw_data_t* data) const noexcept { close(data); }
};
using THandlePtr = std::unique_ptr<libraw_data_t, THandleCloser>;

// Releases a picture made by LibRaw.
struct TPictureClearer {
  Tlibraw_dcraw_clear_mem clear;
  void operator()(libraw_processed_image_t* picture) const noexcept { clear(picture); }
};
using TPicturePtr = std::unique_ptr<libraw_processed_image_t, TPictureClearer>;

// LibRaw's default handlers for damaged data and failed allocations print to
// standard error; the library shows nothing, and the failure still arrives as
// a return code.
constexpr unsigned QuietHandleFlags = LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK;

THandlePtr CreateHandle() {
  THandlePtr handle(LR().libraw_init(QuietHandleFlags), THandleCloser{LR().libraw_close});
  if (!handle) throw vcl::Exception("Failed to initialize LibRaw.");
  return handle;
}

// The picture layouts the transfer knows: 8-bit RGB, and 8-bit grey from a
// monochrome sensor, which is expanded to grey BGRA.
enum class TLayout { Unsupported, RGB, Grey };

TLayout LayoutOf(const libraw_processed_image_t& picture) {
  if (picture.type != LIBRAW_IMAGE_BITMAP || picture.bits != 8 || picture.width == 0 || picture.height == 0)
    return TLayout::Unsupported;
  if (picture.colors != 3 && picture.colors != 1) return TLayout::Unsupported;
  const auto needed = static_cast<std::size_t>(picture.width) * picture.height * picture.colors;
  if (picture.data_size < needed) return TLayout::Unsupported;
  return picture.colors == 3 ? TLayout::RGB : TLayout::Grey;
}

// One pass per row: one scan-line lookup, then four byte stores per pixel.
template <std::size_t SourceBytes>
void Transfer(const libraw_processed_image_t& picture, vcl::TBitmap& bitmap) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  const unsigned char* const pixels = picture.data;
  const std::size_t sourceStride = static_cast<std::size_t>(picture.width) * SourceBytes;
  for (int y = 0; y < height; ++y) {
    const unsigned char* source = pixels + static_cast<std::size_t>(y) * sourceStride;
    auto* target = static_cast<unsigned char*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, source += SourceBytes, target += 4) {
      if constexpr (SourceBytes == 3) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
      } else {
        target[0] = target[1] = target[2] = source[0];
      }
      target[3] = 255;
    }
  }
}

// The steps after a successful open: report the recorded size, decode, and
// fill the bitmap.
bool Decode(libraw_data_t& data, vcl::TBitmap& Bitmap, int HalfSize, int UseCameraWB, int& Width, int& Height) {
  Width = data.sizes.width;
  Height = data.sizes.height;
  data.params.half_size = HalfSize != 0 ? 1 : 0;
  data.params.use_camera_wb = UseCameraWB != 0 ? 1 : 0;
  if (LR().libraw_unpack(&data) != 0) return false;
  if (LR().libraw_dcraw_process(&data) != 0) return false;
  int errorCode = 0;
  const TPicturePtr picture(LR().libraw_dcraw_make_mem_image(&data, &errorCode),
                            TPictureClearer{LR().libraw_dcraw_clear_mem});
  if (!picture) return false;
  const TLayout layout = LayoutOf(*picture);
  if (layout == TLayout::Unsupported) return false;
  if (!vcl::BitmapCanHold(picture->width, picture->height, 32)) return false;
  // The picture is LibRaw's own copy: the raw data and the 16-bit working
  // image go before the bitmap comes, which then gets memory already
  // touched instead of fresh pages (about 7 % of a full-size load).
  if (LR().libraw_recycle != nullptr) LR().libraw_recycle(&data);

  const vcl::TCanvasLock lock(Bitmap.Canvas());
  Bitmap.Assign(nullptr);
  Bitmap.SetPixelFormat(vcl::pf32bit);
  Bitmap.SetSize(picture->width, picture->height);
  if (layout == TLayout::RGB)
    Transfer<3>(*picture, Bitmap);
  else
    Transfer<1>(*picture, Bitmap);
  return true;
}

// LibRaw's flip (bit 2 transposes, bit 1 mirrors the rows, bit 0 the
// columns) as the EXIF orientation that turns the same way.
int ExifOrientation(int flip) {
  static constexpr int ByFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? ByFlip[flip] : 1;
}

// LibRaw's fixed-size text fields (ASCII in practice), as UTF-16 up to their
// terminator or the field's end.
template <std::size_t N>
std::u16string FieldText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return vcl::UTF8ToString(std::string_view(field, length));
}

}  // namespace

bool IsRAWFile(std::u16string_view FileName) { return LibRawFunctions::IsRAWFile(FileName); }

bool LibRawImageInfo(std::u16string_view FileName, int& Width, int& Height) {
  if (!InfoAvailable()) return false;
  const vcl::TFileHandle file = vcl::OpenFileToRead(FileName);
  return LibRawImageInfoFromHandle(file.get(), Width, Height);
}

bool LibRawImageInfoFromHandle(HANDLE File, int& Width, int& Height) {
  if (!InfoAvailable()) return false;
  std::optional<TMappedFile> mapping;
  const THandlePtr handle = CreateHandle();
  if (OpenFileData(handle.get(), File, mapping) != 0) return false;
  LR().libraw_adjust_sizes_info_only(handle.get());
  Width = handle->sizes.iwidth;
  Height = handle->sizes.iheight;
  return true;
}

bool LibRawLoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int HalfSize, int UseCameraWB, int& Width,
                     int& Height) {
  if (!DecodeAvailable()) return false;
  const vcl::TFileHandle file = vcl::OpenFileToRead(FileName);
  return LibRawLoadImageFromHandle(file.get(), Bitmap, HalfSize, UseCameraWB, Width, Height);
}

bool LibRawLoadImageFromHandle(HANDLE File, vcl::TBitmap& Bitmap, int HalfSize, int UseCameraWB, int& Width,
                               int& Height) {
  if (!DecodeAvailable()) return false;
  std::optional<TMappedFile> mapping;
  const THandlePtr handle = CreateHandle();
  if (OpenFileData(handle.get(), File, mapping) != 0) return false;
  return Decode(*handle, Bitmap, HalfSize, UseCameraWB, Width, Height);
}

bool LibRawLoadImageFromMemory(const void* Data, std::uint64_t Size, vcl::TBitmap& Bitmap, int HalfSize,
                               int UseCameraWB, int& Width, int& Height) {
  if (!DecodeAvailable()) return false;
  const THandlePtr handle = CreateHandle();
  // Read in place; LibRaw only reads the block, although its signature does
  // not say so.
  if (LR().libraw_open_buffer(handle.get(), const_cast<void*>(Data), static_cast<std::size_t>(Size)) != 0) return false;
  return Decode(*handle, Bitmap, HalfSize, UseCameraWB, Width, Height);
}

bool LibRawLoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap, int HalfSize, int UseCameraWB, int& Width,
                               int& Height) {
  if (!DecodeAvailable()) return false;
  // Declared before the handle, so that it is released after the handle is
  // closed.
  std::optional<vcl::TStreamContent> content;
  const THandlePtr handle = CreateHandle();
  // From the stream's position to its real end, into a block that grows with
  // what arrives. A stream that claims or holds 2 GiB or more, that ends
  // before the size it claims, or whose read raises is no picture for LibRaw:
  // false, and the chain goes on.
  content = vcl::ReadRestOfStream(Stream, MaxStreamBytes);
  if (!content) return false;
  if (LR().libraw_open_buffer(handle.get(), content->Data.get(), static_cast<std::size_t>(content->Size)) != 0)
    return false;
  return Decode(*handle, Bitmap, HalfSize, UseCameraWB, Width, Height);
}

bool LibRawImageInfoExFromHandle(HANDLE File, int& Width, int& Height, TLibRawDetails& Details) {
  if (!InfoAvailable()) return false;
  std::optional<TMappedFile> mapping;
  const THandlePtr handle = CreateHandle();
  if (OpenFileData(handle.get(), File, mapping) != 0) return false;
  LR().libraw_adjust_sizes_info_only(handle.get());
  Width = handle->sizes.iwidth;
  Height = handle->sizes.iheight;
  Details.Orientation = ExifOrientation(handle->sizes.flip);
  Details.Make = FieldText(handle->idata.make);
  Details.Model = FieldText(handle->idata.model);
  Details.RawBitDepth = static_cast<int>(handle->color.raw_bps);
  return true;
}

int LibRawOrientationFromHandle(HANDLE File) {
  if (!InfoAvailable()) return 0;
  std::optional<TMappedFile> mapping;
  const THandlePtr handle = CreateHandle();
  if (OpenFileData(handle.get(), File, mapping) != 0) return 0;
  return ExifOrientation(handle->sizes.flip);
}

bool LibRawWithPreviewFromHandle(HANDLE File, int BoxWidth, int BoxHeight,
                                 const std::function<bool(const TLibRawPreview&)>& Use) {
  if (!InfoAvailable() || LR().libraw_unpack_thumb == nullptr || LR().libraw_dcraw_make_mem_thumb == nullptr ||
      LR().libraw_dcraw_clear_mem == nullptr)
    return false;
  std::optional<TMappedFile> mapping;
  const THandlePtr handle = CreateHandle();
  if (OpenFileData(handle.get(), File, mapping) != 0) return false;
  // LibRaw picks the largest preview the file has; its size is known from
  // the file's directory, before anything is unpacked.
  const int orientation = ExifOrientation(handle->sizes.flip);
  const bool quarterTurn = orientation >= 5;
  const int width = quarterTurn ? handle->thumbnail.theight : handle->thumbnail.twidth;
  const int height = quarterTurn ? handle->thumbnail.twidth : handle->thumbnail.theight;
  if (width <= 0 || height <= 0 || (width < BoxWidth && height < BoxHeight)) return false;
  if (LR().libraw_unpack_thumb(handle.get()) != 0) return false;
  int errorCode = 0;
  const TPicturePtr picture(LR().libraw_dcraw_make_mem_thumb(handle.get(), &errorCode),
                            TPictureClearer{LR().libraw_dcraw_clear_mem});
  if (!picture) return false;
  TLibRawPreview preview;
  preview.Orientation = orientation;
  preview.Width = handle->sizes.width;
  preview.Height = handle->sizes.height;
  if (picture->type == LIBRAW_IMAGE_JPEG) {
    preview.Encoded = {reinterpret_cast<const std::byte*>(picture->data), picture->data_size};
    return Use(preview);
  }
  // A decoded preview: the same layouts the sensor data come in.
  const TLayout layout = LayoutOf(*picture);
  if (layout == TLayout::Unsupported || !vcl::BitmapCanHold(picture->width, picture->height, 32)) return false;
  vcl::TBitmap bitmap;
  bitmap.SetPixelFormat(vcl::pf32bit);
  bitmap.SetSize(picture->width, picture->height);
  if (layout == TLayout::RGB)
    Transfer<3>(*picture, bitmap);
  else
    Transfer<1>(*picture, bitmap);
  preview.Bitmap = &bitmap;
  return Use(preview);
}

}  // namespace LibRawLoader
