#include "win32/wic_codec.h"

#include "common/LibTiffMutex.h"
#include "common/MutexLock.h"
#include "win32/kernel.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <magick/api.h>
#include <tiffio.h>

namespace wic_magick {

namespace {

using namespace wic_internal;
// GraphicsMagick has a FrameInfo of its own.
using wic_internal::FrameInfo;

// ---- GraphicsMagick objects --------------------------------------------------

struct ImageListDeleter {
  void operator()(Image* image) const noexcept { DestroyImageList(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageListDeleter>;

struct ImageInfoDeleter {
  void operator()(ImageInfo* info) const noexcept { DestroyImageInfo(info); }
};
using ImageInfoPtr = std::unique_ptr<ImageInfo, ImageInfoDeleter>;

struct MagickMemoryDeleter {
  void operator()(void* memory) const noexcept { MagickFree(memory); }
};

class MagickException {
 public:
  MagickException() { GetExceptionInfo(&info_); }
  ~MagickException() { DestroyExceptionInfo(&info_); }
  MagickException(const MagickException&) = delete;
  MagickException& operator=(const MagickException&) = delete;
  ExceptionInfo* get() { return &info_; }
  bool IsError() const { return info_.severity >= ErrorException; }
  HRESULT ToHResult() const {
    switch (info_.severity) {
      case MissingDelegateError:
      case OptionError:
        return WINCODEC_ERR_COMPONENTNOTFOUND;
      case ResourceLimitError:
        return E_OUTOFMEMORY;
      default:
        return WINCODEC_ERR_BADIMAGE;
    }
  }

 private:
  ExceptionInfo info_;
};

// GraphicsMagick's TIFF codec sets libtiff's process-wide message handlers on
// every call and leaves them set. They report into a record that
// GraphicsMagick keeps per thread, gone after the call and missing on other
// threads, so the next message libtiff gives another user of it in the
// process (FreeImage) aborts the program. Every codec call hands libtiff back
// the handlers it had when the codecs started.
struct TiffHandlers {
  TIFFErrorHandler error = nullptr;
  TIFFErrorHandler warning = nullptr;
};

TiffHandlers& OriginalTiffHandlers() {
  static TiffHandlers handlers;
  return handlers;
}

class RestoreTiffHandlers {
 public:
  RestoreTiffHandlers() = default;
  ~RestoreTiffHandlers() {
    TIFFSetErrorHandler(OriginalTiffHandlers().error);
    TIFFSetWarningHandler(OriginalTiffHandlers().warning);
  }
  RestoreTiffHandlers(const RestoreTiffHandlers&) = delete;
  RestoreTiffHandlers& operator=(const RestoreTiffHandlers&) = delete;
};

// The codecs that read or write through libtiff set its process-wide message
// handlers to their own for the call, and those expect the codecs' context on
// the thread a message comes from: a message libtiff gives FreeImage on
// another thread meanwhile would end the process. These calls, and
// FreeImage's TIFF work, are made under one named mutex.
class LibTiffLock {
 public:
  explicit LibTiffLock(std::string_view codec) : lock_(MutexFor(codec)) {}

 private:
  static HANDLE MutexFor(std::string_view codec) {
    if (codec != "TIFF" && codec != "CALS") return nullptr;
    static const HANDLE mutex = CreateMutexW(nullptr, FALSE, KORVANE_LIBTIFF_MUTEX);
    return mutex;
  }
  MutexLock lock_;
};

// The codecs report through their return values and exception records;
// nothing may reach stderr.
void IgnoreMessage(const ExceptionType, const char*, const char*) {}

// Decoding must not fetch from the network or run helper programs; local
// files stay allowed (some codecs go through temporary files).
MagickPassFail AllowLocalFilesOnly(const ConfirmAccessMode mode, const char*, ExceptionInfo*) {
  return mode == FileReadConfirmAccessMode || mode == FileWriteConfirmAccessMode ? MagickPass : MagickFail;
}

ImageInfoPtr NewImageInfo() {
  ImageInfoPtr info(CloneImageInfo(nullptr));
  if (!info) throw std::bad_alloc();
  return info;
}

// The codec for each name the signature tests or a kind hint give, for the
// raster formats the codecs decode by themselves. Everything else they know
// is left out: vector and script formats (which can pull in other files or
// render text), formats decoded by helper programs, and pseudo-formats.
// (Debian's GraphicsMagick has no PSD codec, so PSD is not listed.)
struct CodecName {
  std::string_view detected;
  std::string_view codec;
};
constexpr CodecName kRasterCodecs[] = {
    {"BMP", "BMP"},     {"BMP2", "BMP"},    {"BMP3", "BMP"},    {"GIF", "GIF"},     {"GIF87", "GIF"},
    {"JPEG", "JPEG"},   {"JPG", "JPEG"},    {"PNG", "PNG"},     {"PNG00", "PNG"},   {"PNG8", "PNG"},
    {"PNG24", "PNG"},   {"PNG32", "PNG"},   {"PNG48", "PNG"},   {"PNG64", "PNG"},   {"TIFF", "TIFF"},
    {"TIF", "TIFF"},    {"TIFF64", "TIFF"}, {"PTIF", "TIFF"},   {"BIGTIFF", "TIFF"}, {"ICO", "ICO"},
    {"ICON", "ICO"},    {"CUR", "ICO"},     {"PNM", "PNM"},     {"PBM", "PNM"},     {"PGM", "PNM"},
    {"PPM", "PNM"},     {"PAM", "PNM"},     {"P7", "PNM"},      {"TGA", "TGA"},     {"ICB", "TGA"},
    {"VDA", "TGA"},     {"VST", "TGA"},     {"MNG", "MNG"},     {"JNG", "JNG"},     {"PCX", "PCX"},
    {"DCX", "DCX"},     {"SGI", "SGI"},     {"RAS", "SUN"},     {"SUN", "SUN"},     {"XBM", "XBM"},
    {"XPM", "XPM"},     {"WEBP", "WEBP"},   {"HEIF", "HEIF"},   {"HEIC", "HEIF"},   {"AVIF", "HEIF"},
    {"JXL", "JXL"},     {"DPX", "DPX"},     {"CIN", "CIN"},     {"FITS", "FITS"},
    {"VIFF", "VIFF"},   {"WBMP", "WBMP"},   {"MIFF", "MIFF"},   {"DCM", "DCM"},     {"CALS", "CALS"},
    {"PCD", "PCD"},     {"PCDS", "PCD"},    {"PICT", "PICT"},   {"PCT", "PICT"},    {"XCF", "XCF"},
    {"OTB", "OTB"},     {"MTV", "MTV"},     {"HRZ", "HRZ"},     {"PIX", "PIX"},
};

std::string_view RasterCodecNamed(std::string name) {
  for (auto& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (const auto& entry : kRasterCodecs)
    if (entry.detected == name) return entry.codec;
  return {};
}

// The codec for the data: the first raster format that the codecs' own
// signature tests, the codecs' table of file signatures (the only one that
// knows JPEG XL and WebP) or the kind hint names; empty when none does. The
// data is then read by that codec alone, whatever else it might be taken for.
std::string_view CodecOf(const EncodedImage& image) {
  if (image.bytes.empty()) return {};
  if (const char* bySignature = GetImageMagick(image.bytes.data(), image.bytes.size()))
    if (const auto codec = RasterCodecNamed(bySignature); !codec.empty()) return codec;
  char byTable[MaxTextExtent] = "";
  MagickException exception;
  if (GetMagickFileFormat(image.bytes.data(), image.bytes.size(), byTable, sizeof byTable, exception.get()) ==
      MagickPass)
    if (const auto codec = RasterCodecNamed(byTable); !codec.empty()) return codec;
  return RasterCodecNamed(image.kindHint);
}

// Reads frames [index, index + count) (count 0: all from index on) with the
// codec of the data's format only; null with the failure in hr.
ImagePtr Read(const EncodedImage& image, std::string_view codec, UINT index, UINT count, bool ping, HRESULT& hr) {
  if (codec.empty()) {
    hr = WINCODEC_ERR_COMPONENTNOTFOUND;
    return nullptr;
  }
  const auto info = NewImageInfo();
  info->subimage = index;
  info->subrange = count;
  std::snprintf(info->filename, MaxTextExtent, "%.*s:", static_cast<int>(codec.size()), codec.data());
  const LibTiffLock libtiff(codec);
  const RestoreTiffHandlers tiffHandlers;
  MagickException exception;
  ImagePtr result(ping ? PingBlob(info.get(), image.bytes.data(), image.bytes.size(), exception.get())
                       : BlobToImage(info.get(), image.bytes.data(), image.bytes.size(), exception.get()));
  if (!result || exception.IsError()) {
    hr = exception.IsError() ? exception.ToHResult() : WINCODEC_ERR_BADIMAGE;
    return nullptr;
  }
  hr = S_OK;
  return result;
}

BYTE To8(Quantum q) { return static_cast<BYTE>((static_cast<unsigned>(q) + 128u) / 257u); }
std::uint16_t To16(Quantum q) { return static_cast<std::uint16_t>(q); }
Quantum FromByte(BYTE v) { return static_cast<Quantum>(v * 257u); }

unsigned Luminance16(const PixelPacket& p) {
  return (p.red * 306u + p.green * 601u + p.blue * 117u + 512u) >> 10;
}

void Store16(BYTE* p, unsigned v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

void PutSubByte(BYTE* row, UINT x, UINT bits, unsigned value) {
  const size_t bit = static_cast<size_t>(x) * bits;
  row[bit / 8] |= static_cast<BYTE>(value << (8 - bits - bit % 8));
}

// ---- Native pixel layout ---------------------------------------------------

const PixelFormat& Indexed(unsigned bits) {
  if (bits <= 1) return PixelFormatOf(GUID_WICPixelFormat1bppIndexed);
  if (bits <= 2) return PixelFormatOf(GUID_WICPixelFormat2bppIndexed);
  if (bits <= 4) return PixelFormatOf(GUID_WICPixelFormat4bppIndexed);
  return PixelFormatOf(GUID_WICPixelFormat8bppIndexed);
}

const PixelFormat* Gray(unsigned bits) {
  switch (bits) {
    case 1:
      return &PixelFormatOf(GUID_WICPixelFormatBlackWhite);
    case 2:
      return &PixelFormatOf(GUID_WICPixelFormat2bppGray);
    case 4:
      return &PixelFormatOf(GUID_WICPixelFormat4bppGray);
    case 8:
      return &PixelFormatOf(GUID_WICPixelFormat8bppGray);
    case 16:
      return &PixelFormatOf(GUID_WICPixelFormat16bppGray);
    default:
      return nullptr;
  }
}

const PixelFormat& Colour(bool deep, bool alpha, bool premultiplied = false) {
  if (deep)
    return PixelFormatOf(!alpha            ? GUID_WICPixelFormat48bppRGB
                         : premultiplied ? GUID_WICPixelFormat64bppPRGBA
                                         : GUID_WICPixelFormat64bppRGBA);
  return PixelFormatOf(!alpha            ? GUID_WICPixelFormat24bppBGR
                       : premultiplied ? GUID_WICPixelFormat32bppPBGRA
                                       : GUID_WICPixelFormat32bppBGRA);
}

// From what the codec reports of any image.
const PixelFormat& GenericFormat(const Image& image) {
  if (image.colorspace == CMYKColorspace && !image.matte) return PixelFormatOf(GUID_WICPixelFormat32bppCMYK);
  if (image.storage_class == PseudoClass && image.colors > 0 && image.colors <= 256) {
    unsigned bits = 1;
    while ((1u << bits) < image.colors) bits *= 2;
    return Indexed(bits);
  }
  return Colour(image.depth > 8, image.matte != 0);
}

std::optional<unsigned> AttributeNumber(const Image& image, const char* key) {
  const ImageAttribute* attribute = GetImageAttribute(&image, key);
  if (attribute == nullptr || attribute->value == nullptr) return std::nullopt;
  unsigned value = 0;
  if (std::sscanf(attribute->value, "%u", &value) != 1) return std::nullopt;
  return value;
}

// PNG: the colour type and bit depth of the header.
const PixelFormat* PngFormat(const Image& image) {
  const auto type = AttributeNumber(image, "png:IHDR.color-type-orig");
  const auto depth = AttributeNumber(image, "png:IHDR.bit-depth-orig");
  if (!type || !depth) return nullptr;
  switch (*type) {
    case 0:
      return Gray(*depth);
    case 2:
      return &Colour(*depth > 8, false);
    case 3:
      return &Indexed(*depth);
    case 4:
    case 6:
      return &Colour(*depth > 8, true);
    default:
      return nullptr;
  }
}

// TIFF: the tags of the frame's directory that fix its layout.
struct TiffLayout {
  unsigned photometric = 1;
  unsigned samplesPerPixel = 1;
  unsigned bitsPerSample = 1;
  unsigned extraSample = 0;  // 1: associated (premultiplied) alpha
  unsigned sampleFormat = 1;
};

class TiffReader {
 public:
  explicit TiffReader(std::span<const BYTE> data) : data_(data) {}

  std::optional<TiffLayout> Directory(UINT index) {
    if (data_.size() < 8) return std::nullopt;
    if (data_[0] == 'I' && data_[1] == 'I')
      little_ = true;
    else if (data_[0] == 'M' && data_[1] == 'M')
      little_ = false;
    else
      return std::nullopt;
    const auto version = Number(2, 2);
    std::uint64_t offset;
    if (version == 42) {
      offset = Number(4, 4);
    } else if (version == 43 && Number(4, 2) == 8) {
      big_ = true;
      offset = Number(8, 8);
    } else {
      return std::nullopt;
    }
    for (UINT i = 0; i < index; ++i) {
      const std::uint64_t count = Number(offset, big_ ? 8 : 2);
      const std::uint64_t next = offset + (big_ ? 8 : 2) + count * EntrySize();
      offset = Number(next, big_ ? 8 : 4);
      if (offset == 0 || offset == kBad) return std::nullopt;
    }
    const std::uint64_t count = Number(offset, big_ ? 8 : 2);
    if (count == kBad || count > 4096) return std::nullopt;
    TiffLayout layout;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = offset + (big_ ? 8 : 2) + i * EntrySize();
      const auto tag = Number(entry, 2);
      const auto type = Number(entry + 2, 2);
      if (tag == kBad || type != 3) continue;  // every tag read here is SHORT
      const std::uint64_t values = Number(entry + 4, big_ ? 8 : 4);
      const std::uint64_t field = entry + (big_ ? 12 : 8);
      // The first value: in the entry when all values fit there.
      const std::uint64_t at = values * 2 <= (big_ ? 8u : 4u) ? field : Number(field, big_ ? 8 : 4);
      const auto value = Number(at, 2);
      if (values == 0 || value == kBad) continue;
      switch (tag) {
        case 258:
          layout.bitsPerSample = static_cast<unsigned>(value);
          break;
        case 262:
          layout.photometric = static_cast<unsigned>(value);
          break;
        case 277:
          layout.samplesPerPixel = static_cast<unsigned>(value);
          break;
        case 338:
          layout.extraSample = static_cast<unsigned>(value);
          break;
        case 339:
          layout.sampleFormat = static_cast<unsigned>(value);
          break;
        default:
          break;
      }
    }
    return layout;
  }

 private:
  static constexpr std::uint64_t kBad = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t EntrySize() const { return big_ ? 20 : 12; }
  std::uint64_t Number(std::uint64_t at, unsigned bytes) const {
    if (at > data_.size() || data_.size() - at < bytes) return kBad;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      const std::uint64_t byte = data_[at + (little_ ? bytes - 1 - i : i)];
      value = (value << 8) | byte;
    }
    return value;
  }

  std::span<const BYTE> data_;
  bool little_ = true;
  bool big_ = false;
};

const PixelFormat* TiffFormat(std::span<const BYTE> data, UINT index) {
  const auto layout = TiffReader(data).Directory(index);
  if (!layout || layout->sampleFormat == 3) return nullptr;
  const unsigned bits = layout->bitsPerSample;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return nullptr;
  const bool premultiplied = layout->extraSample == 1;
  switch (layout->photometric) {
    case 0:  // white is zero
    case 1:  // black is zero
      if (layout->samplesPerPixel >= 2) return bits >= 8 ? &Colour(bits > 8, true, premultiplied) : nullptr;
      return Gray(bits);
    case 2:  // RGB
    case 6:  // YCbCr
      if (bits < 8) return nullptr;
      return &Colour(bits > 8, layout->samplesPerPixel >= 4, premultiplied);
    case 3:  // palette
      return bits <= 8 ? &Indexed(bits) : nullptr;
    case 5:  // separated
      return layout->samplesPerPixel == 4 && bits == 8 ? &PixelFormatOf(GUID_WICPixelFormat32bppCMYK) : nullptr;
    default:
      return nullptr;
  }
}

// BMP: 32-bit files keep their fourth byte as 32bppBGR (or BGRA with alpha).
const PixelFormat* BmpFormat(const Image& image, std::span<const BYTE> data) {
  if (data.size() < 30 || data[0] != 'B' || data[1] != 'M') return nullptr;
  const unsigned headerSize = data[14] | (data[15] << 8);
  if (headerSize < 40) return nullptr;
  const unsigned bitCount = data[28] | (data[29] << 8);
  if (bitCount != 32) return nullptr;
  return &PixelFormatOf(image.matte ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppBGR);
}

// PNM: the kind of map its header names.
const PixelFormat* PnmFormat(const Image& image, std::span<const BYTE> data) {
  if (data.size() < 2 || data[0] != 'P') return nullptr;
  switch (data[1]) {
    case '1':
    case '4':
      return &PixelFormatOf(GUID_WICPixelFormatBlackWhite);
    case '2':
    case '5':
      return Gray(image.depth > 8 ? 16 : 8);
    case '3':
    case '6':
      return &Colour(image.depth > 8, false);
    default:
      return nullptr;
  }
}

const PixelFormat& NativeFormat(std::string_view codec, const Image& image, std::span<const BYTE> data, UINT index) {
  const PixelFormat* format = nullptr;
  if (codec == "GIF") {
    format = &PixelFormatOf(GUID_WICPixelFormat8bppIndexed);
  } else if (codec == "ICO") {
    format = &PixelFormatOf(GUID_WICPixelFormat32bppBGRA);
  } else if (codec == "JPEG") {
    if (image.colorspace == CMYKColorspace)
      format = &PixelFormatOf(GUID_WICPixelFormat32bppCMYK);
    else if (image.storage_class == PseudoClass)  // the codec's form of a grey JPEG
      format = &PixelFormatOf(GUID_WICPixelFormat8bppGray);
    else
      format = &PixelFormatOf(GUID_WICPixelFormat24bppBGR);
  } else if (codec == "PNG") {
    format = PngFormat(image);
  } else if (codec == "TIFF") {
    format = TiffFormat(data, index);
  } else if (codec == "BMP") {
    format = BmpFormat(image, data);
  } else if (codec == "PNM") {
    format = PnmFormat(image, data);
  }
  return format ? *format : GenericFormat(image);
}

// The imaging component's identifier of the container, where it has one
// (HEIF stands for AVIF too: AVIF is a HEIF container).
GUID ContainerOf(std::string_view codec) {
  if (codec == "BMP") return GUID_ContainerFormatBmp;
  if (codec == "PNG") return GUID_ContainerFormatPng;
  if (codec == "JPEG") return GUID_ContainerFormatJpeg;
  if (codec == "GIF") return GUID_ContainerFormatGif;
  if (codec == "TIFF") return GUID_ContainerFormatTiff;
  if (codec == "ICO") return GUID_ContainerFormatIco;
  if (codec == "HEIF") return GUID_ContainerFormatHeif;
  if (codec == "WEBP") return GUID_ContainerFormatWebp;
  if (codec == "JXL") return GUID_ContainerFormatJpegXL;
  return kContainerFormatOther;
}

double Dpi(double resolution, ResolutionType units) {
  if (resolution <= 0 || units == UndefinedResolution) return 96;
  return units == PixelsPerCentimeterResolution ? resolution * 2.54 : resolution;
}

// ---- Decoding into the native layout ---------------------------------------

class FramePacker {
 public:
  FramePacker(Image& image, PixelData& pixels) : image_(image), pixels_(pixels), format_(*pixels.format) {}

  HRESULT Pack() {
    if (format_.layout == Layout::CMYK) {
      if (image_.colorspace != CMYKColorspace) TransformColorspace(&image_, CMYKColorspace);
    } else if (image_.colorspace == CMYKColorspace) {
      TransformColorspace(&image_, RGBColorspace);
    }
    if (format_.layout == Layout::Indexed) return PackIndexed();
    for (UINT y = 0; y < pixels_.height; ++y) {
      const PixelPacket* row = Row(y);
      if (row == nullptr) return WINCODEC_ERR_BADIMAGE;
      PackDirect(row, pixels_.Row(y));
    }
    return S_OK;
  }

 private:
  const PixelPacket* Row(UINT y) {
    MagickException exception;
    return AcquireImagePixels(&image_, 0, static_cast<long>(y), pixels_.width, 1, exception.get());
  }

  BYTE Alpha8(const PixelPacket& p) const { return image_.matte ? To8(static_cast<Quantum>(MaxRGB - p.opacity)) : 255; }
  unsigned Alpha16(const PixelPacket& p) const { return image_.matte ? MaxRGB - p.opacity : 65535u; }

  void PackDirect(const PixelPacket* in, BYTE* out) {
    const UINT width = pixels_.width;
    const UINT bits = format_.bitsPerPixel;
    switch (format_.layout) {
      case Layout::Gray:
        if (bits < 8) std::memset(out, 0, RowBytes(format_, width));
        for (UINT x = 0; x < width; ++x) {
          const unsigned grey = Luminance16(in[x]);
          if (bits == 16)
            Store16(out + 2 * static_cast<size_t>(x), grey);
          else if (bits == 8)
            out[x] = To8(static_cast<Quantum>(grey));
          else
            PutSubByte(out, x, bits, (grey * ((1u << bits) - 1) + 32767u) / 65535u);
        }
        break;
      case Layout::BGR:
      case Layout::RGB:
        for (UINT x = 0; x < width; ++x, out += 3) {
          const bool bgr = format_.layout == Layout::BGR;
          out[bgr ? 0 : 2] = To8(in[x].blue);
          out[1] = To8(in[x].green);
          out[bgr ? 2 : 0] = To8(in[x].red);
        }
        break;
      case Layout::BGRX:
      case Layout::BGRA:
      case Layout::PBGRA:
        for (UINT x = 0; x < width; ++x, out += 4) {
          const BYTE a = format_.layout == Layout::BGRX ? BYTE{255} : Alpha8(in[x]);
          const bool pre = format_.layout == Layout::PBGRA;
          out[0] = pre ? Premultiply(To8(in[x].blue), a) : To8(in[x].blue);
          out[1] = pre ? Premultiply(To8(in[x].green), a) : To8(in[x].green);
          out[2] = pre ? Premultiply(To8(in[x].red), a) : To8(in[x].red);
          out[3] = a;
        }
        break;
      case Layout::RGB16:
        for (UINT x = 0; x < width; ++x, out += 6) {
          Store16(out, To16(in[x].red));
          Store16(out + 2, To16(in[x].green));
          Store16(out + 4, To16(in[x].blue));
        }
        break;
      case Layout::RGBA16:
      case Layout::PRGBA16:
        for (UINT x = 0; x < width; ++x, out += 8) {
          const unsigned a = Alpha16(in[x]);
          const bool pre = format_.layout == Layout::PRGBA16;
          auto channel = [&](Quantum c) { return pre ? (c * a + 32767u) / 65535u : unsigned{c}; };
          Store16(out, channel(in[x].red));
          Store16(out + 2, channel(in[x].green));
          Store16(out + 4, channel(in[x].blue));
          Store16(out + 6, a);
        }
        break;
      case Layout::CMYK:
        for (UINT x = 0; x < width; ++x, out += 4) {
          // The codec keeps cyan, magenta, yellow and black in the red,
          // green, blue and opacity fields.
          out[0] = To8(in[x].red);
          out[1] = To8(in[x].green);
          out[2] = To8(in[x].blue);
          out[3] = To8(in[x].opacity);
        }
        break;
      case Layout::Indexed:
        break;
    }
  }

  HRESULT PackIndexed() {
    const unsigned limit = 1u << format_.bitsPerPixel;
    if (image_.storage_class != PseudoClass || image_.colors > limit || image_.colormap == nullptr) {
      if (PackExactColours(limit)) return S_OK;
      // More colours than the layout holds: let the codec reduce them.
      QuantizeInfo quantize;
      GetQuantizeInfo(&quantize);
      quantize.number_colors = limit;
      if (!QuantizeImage(&quantize, &image_) || image_.storage_class != PseudoClass || image_.colors > limit)
        return WINCODEC_ERR_BADIMAGE;
    }
    pixels_.palette.resize(image_.colors);
    for (unsigned long i = 0; i < image_.colors; ++i) {
      const PixelPacket& c = image_.colormap[i];
      pixels_.palette[i] = (WICColor{Alpha8(c)} << 24) | (WICColor{To8(c.red)} << 16) | (WICColor{To8(c.green)} << 8) |
                           To8(c.blue);
    }
    for (UINT y = 0; y < pixels_.height; ++y) {
      if (Row(y) == nullptr) return WINCODEC_ERR_BADIMAGE;
      const IndexPacket* indexes = AccessImmutableIndexes(&image_);
      if (indexes == nullptr) return WINCODEC_ERR_BADIMAGE;
      BYTE* out = pixels_.Row(y);
      PutIndexes(out, [&](UINT x) { return std::min<unsigned>(indexes[x], static_cast<unsigned>(image_.colors - 1)); });
    }
    return S_OK;
  }

  // A palette of the image's own colours when they fit in `limit` entries.
  bool PackExactColours(unsigned limit) {
    std::unordered_map<WICColor, unsigned> index;
    std::vector<WICColor> palette;
    for (UINT y = 0; y < pixels_.height; ++y) {
      const PixelPacket* row = Row(y);
      if (row == nullptr) return false;
      BYTE* out = pixels_.Row(y);
      bool overflow = false;
      PutIndexes(out, [&](UINT x) {
        const PixelPacket& p = row[x];
        const WICColor colour = (WICColor{Alpha8(p)} << 24) | (WICColor{To8(p.red)} << 16) |
                                (WICColor{To8(p.green)} << 8) | To8(p.blue);
        const auto [it, added] = index.try_emplace(colour, static_cast<unsigned>(palette.size()));
        if (added) {
          if (palette.size() == limit) {
            overflow = true;
            return 0u;
          }
          palette.push_back(colour);
        }
        return it->second;
      });
      if (overflow) return false;
    }
    pixels_.palette = std::move(palette);
    return true;
  }

  template <class IndexOf>
  void PutIndexes(BYTE* out, IndexOf&& indexOf) {
    const UINT bits = format_.bitsPerPixel;
    if (bits == 8) {
      for (UINT x = 0; x < pixels_.width; ++x) out[x] = static_cast<BYTE>(indexOf(x));
      return;
    }
    std::memset(out, 0, RowBytes(format_, pixels_.width));
    for (UINT x = 0; x < pixels_.width; ++x) PutSubByte(out, x, bits, indexOf(x));
  }

  Image& image_;
  PixelData& pixels_;
  const PixelFormat& format_;
};

// The codecs' resource limits, which stand in place of their defaults and of
// any set in the environment. A bitmap holds at most 2 GiB - 1 bytes, so a
// picture of more 32-bit pixels (or rows) than that can never be delivered:
// it is refused from its header, before any pixel is decoded. The pixel cache
// stays in memory: the codecs' fallback, a cache file in the temporary
// folder, grows to any size a small crafted header claims (100 GB for a
// 1.2 MB PNG), fills the disk meanwhile and stays behind when the process is
// killed.
void LimitResources() {
  constexpr magick_int64_t kMostPixels = std::numeric_limits<std::int32_t>::max() / 4;
  SetMagickResourceLimit(WidthResource, kMostPixels);
  SetMagickResourceLimit(HeightResource, kMostPixels);
  SetMagickResourceLimit(PixelsResource, kMostPixels);
  SetMagickResourceLimit(DiskResource, 0);
  SetMagickResourceLimit(MapResource, 0);
  // Half the machine's memory for the codecs' pixels, the rest for everything
  // else (the decoded frame, the bitmap); a machine that does not tell keeps
  // the codecs' own memory limit.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) SetMagickResourceLimit(MemoryResource, magick_int64_t{pages} * pageSize / 2);
}

// Once per process (thread-safe), before the first codec call: registers the
// codecs, limits their resources and silences them.
void StartCodecs() {
  static std::once_flag started;
  std::call_once(started, [] {
    TiffHandlers& tiff = OriginalTiffHandlers();
    tiff.error = TIFFSetErrorHandler(nullptr);
    TIFFSetErrorHandler(tiff.error);
    tiff.warning = TIFFSetWarningHandler(nullptr);
    TIFFSetWarningHandler(tiff.warning);
    MagickException exception;
    InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, exception.get());
    // Registers every codec now, so that signatures are known before the
    // first read.
    GetMagickInfo("*", exception.get());
    LimitResources();
    SetWarningHandler(IgnoreMessage);
    SetErrorHandler(IgnoreMessage);
    MagickSetConfirmAccessHandler(AllowLocalFilesOnly);
    // The colour names, read from a configuration file on their first use,
    // are read now: a sandboxed decoder could not read them later.
    PixelPacket color{};
    QueryColorDatabase("white", &color, exception.get());
  });
}

HRESULT ReadFrameInfo(const EncodedImage& image, UINT index, FrameInfo& info) {
  StartCodecs();
  HRESULT hr;
  if (index > 0) {
    UINT count = 0;
    hr = CountFrames(image, count);
    if (FAILED(hr)) return hr;
    if (index >= count) return WINCODEC_ERR_FRAMEMISSING;
  }
  const std::string_view codec = CodecOf(image);
  const ImagePtr frame = Read(image, codec, index, 1, true, hr);
  if (!frame) return hr;
  const Image& header = *frame;
  if (header.columns == 0 || header.rows == 0 || header.columns > 0x7FFFFFFF || header.rows > 0x7FFFFFFF)
    return WINCODEC_ERR_BADIMAGE;
  info.width = static_cast<UINT>(header.columns);
  info.height = static_cast<UINT>(header.rows);
  info.format = &NativeFormat(codec, header, image.bytes, index);
  info.container = ContainerOf(codec);
  info.dpiX = Dpi(header.x_resolution, header.units);
  info.dpiY = Dpi(header.y_resolution, header.units);
  return S_OK;
}

HRESULT CountFrames(const EncodedImage& image, UINT& count) {
  StartCodecs();
  HRESULT hr;
  const ImagePtr frames = Read(image, CodecOf(image), 0, 0, true, hr);
  if (!frames) return hr;
  count = static_cast<UINT>(GetImageListLength(frames.get()));
  return S_OK;
}

HRESULT DecodeFrame(const EncodedImage& image, UINT index, const FrameInfo& info,
                    std::shared_ptr<const PixelData>& pixels) {
  StartCodecs();
  HRESULT hr;
  const ImagePtr frame = Read(image, CodecOf(image), index, 1, false, hr);
  if (!frame) return hr;
  if (frame->columns != info.width || frame->rows != info.height) return WINCODEC_ERR_BADIMAGE;
  auto decoded = PixelData::Allocate(info.width, info.height, *info.format, false);
  hr = FramePacker(*frame, *decoded).Pack();
  if (FAILED(hr)) return hr;
  pixels = std::move(decoded);
  return S_OK;
}

HRESULT Encode(REFGUID container, const PixelData& pixels, double dpiX, double dpiY, std::vector<BYTE>& encoded) {
  StartCodecs();
  const char* magick = MagickOfContainer(container);
  if (magick == nullptr) return WINCODEC_ERR_COMPONENTNOTFOUND;
  const PixelFormat& format = *pixels.format;
  if (format.layout != Layout::BGR && format.layout != Layout::BGRA) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  const bool alpha = format.layout == Layout::BGRA;

  auto info = NewImageInfo();
  std::snprintf(info->magick, MaxTextExtent, "%s", magick);
  if (std::strcmp(magick, "JPEG") == 0) info->quality = 90;
  ImagePtr image(AllocateImage(info.get()));
  if (!image) return E_OUTOFMEMORY;
  image->columns = pixels.width;
  image->rows = pixels.height;
  image->depth = 8;
  image->matte = alpha ? MagickTrue : MagickFalse;
  image->x_resolution = dpiX;
  image->y_resolution = dpiY;
  image->units = PixelsPerInchResolution;
  std::snprintf(image->magick, MaxTextExtent, "%s", magick);
  const size_t bytesPerPixel = alpha ? 4 : 3;
  for (UINT y = 0; y < pixels.height; ++y) {
    PixelPacket* out = SetImagePixels(image.get(), 0, static_cast<long>(y), pixels.width, 1);
    if (out == nullptr) return E_OUTOFMEMORY;
    const BYTE* in = pixels.Row(y);
    for (UINT x = 0; x < pixels.width; ++x, in += bytesPerPixel) {
      out[x].blue = FromByte(in[0]);
      out[x].green = FromByte(in[1]);
      out[x].red = FromByte(in[2]);
      out[x].opacity = alpha ? static_cast<Quantum>(MaxRGB - FromByte(in[3])) : Quantum{0};
    }
    if (!SyncImagePixels(image.get())) return E_FAIL;
  }
  const LibTiffLock libtiff(magick);
  const RestoreTiffHandlers tiffHandlers;
  MagickException exception;
  size_t length = 0;
  const std::unique_ptr<void, MagickMemoryDeleter> blob(ImageToBlob(info.get(), image.get(), &length, exception.get()));
  if (!blob || length == 0 || exception.IsError()) return E_FAIL;
  const auto* bytes = static_cast<const BYTE*>(blob.get());
  encoded.assign(bytes, bytes + length);
  return S_OK;
}

// What the module offers the imaging component.
constexpr CodecEntryPoints Entries{&ReadFrameInfo, &CountFrames, &DecodeFrame, &Encode};

}  // namespace

}  // namespace wic_magick

// The one name the module exports; the imaging component looks it up when it
// loads the module.
extern "C" __attribute__((visibility("default"))) const wic_internal::CodecEntryPoints* KorvaneCodecEntryPoints() {
  return &wic_magick::Entries;
}
