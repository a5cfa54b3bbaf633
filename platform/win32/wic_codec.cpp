// The imaging component's codec pieces that need no codec library, and the
// loading of the codec module on first use.
#include "win32/wic_codec.h"

#include <dlfcn.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace wic_internal {

namespace {

// Loaded once, from the folder this library was loaded from, and kept for the
// life of the process; null when the module is missing or broken.
const CodecEntryPoints* Codecs() {
  static const CodecEntryPoints* const codecs = []() -> const CodecEntryPoints* {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&Codecs), &self) == 0 || self.dli_fname == nullptr) return nullptr;
    std::string path = self.dli_fname;
    const auto slash = path.find_last_of('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kCodecModuleName;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) return nullptr;
    using TEntryPoints = const CodecEntryPoints* (*)();
    const auto entry = reinterpret_cast<TEntryPoints>(::dlsym(module, kCodecEntryPointsName));
    return entry != nullptr ? entry() : nullptr;
  }();
  return codecs;
}

}  // namespace

HRESULT ReadFrameInfo(const EncodedImage& image, UINT index, FrameInfo& info) {
  const CodecEntryPoints* codecs = Codecs();
  return codecs != nullptr ? codecs->ReadFrameInfo(image, index, info) : WINCODEC_ERR_COMPONENTNOTFOUND;
}

HRESULT CountFrames(const EncodedImage& image, UINT& count) {
  const CodecEntryPoints* codecs = Codecs();
  return codecs != nullptr ? codecs->CountFrames(image, count) : WINCODEC_ERR_COMPONENTNOTFOUND;
}

HRESULT DecodeFrame(const EncodedImage& image, UINT index, const FrameInfo& info,
                    std::shared_ptr<const PixelData>& pixels) {
  const CodecEntryPoints* codecs = Codecs();
  return codecs != nullptr ? codecs->DecodeFrame(image, index, info, pixels) : WINCODEC_ERR_COMPONENTNOTFOUND;
}

HRESULT Encode(REFGUID container, const PixelData& pixels, double dpiX, double dpiY, std::vector<BYTE>& encoded) {
  const CodecEntryPoints* codecs = Codecs();
  return codecs != nullptr ? codecs->Encode(container, pixels, dpiX, dpiY, encoded) : WINCODEC_ERR_COMPONENTNOTFOUND;
}

const char* MagickOfContainer(REFGUID container) {
  if (IsEqualGUID(container, GUID_ContainerFormatBmp)) return "BMP";
  if (IsEqualGUID(container, GUID_ContainerFormatPng)) return "PNG";
  if (IsEqualGUID(container, GUID_ContainerFormatJpeg)) return "JPEG";
  if (IsEqualGUID(container, GUID_ContainerFormatTiff)) return "TIFF";
  if (IsEqualGUID(container, GUID_ContainerFormatGif)) return "GIF";
  return nullptr;
}


bool IsEncodableContainer(REFGUID container) { return MagickOfContainer(container) != nullptr; }

std::string KindHintForFileName(std::u16string_view fileName) {
  const auto dot = fileName.find_last_of(u"./");
  if (dot == std::u16string_view::npos || fileName[dot] != u'.') return {};
  std::string extension;
  for (const char16_t c : fileName.substr(dot + 1)) {
    if (c >= u'A' && c <= u'Z')
      extension += static_cast<char>(c - u'A' + 'a');
    else if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
      extension += static_cast<char>(c);
    else
      return {};
  }
  // Only formats that carry no signature of their own; a hint never widens
  // what is decoded to text or drawing formats.
  for (const char* kind : {"ico", "cur", "tga", "icb", "vda", "vst", "wbmp", "otb", "mtv", "hrz", "pix"})
    if (extension == kind) return extension;
  return {};
}

std::string KindHintForData(std::span<const BYTE> bytes) {
  // An icon or cursor directory: reserved 0, type 1 or 2, at least one image.
  if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0 &&
      (bytes[4] != 0 || bytes[5] != 0))
    return bytes[2] == 1 ? "ico" : "cur";
  return {};
}

void DropJpegComments(std::vector<BYTE>& bytes) {
  constexpr BYTE Prefix = 0xFF, StartOfImage = 0xD8, EndOfImage = 0xD9, StartOfScan = 0xDA, Comment = 0xFE;
  if (bytes.size() < 4 || bytes[0] != Prefix || bytes[1] != StartOfImage) return;
  // The segments before the scan, each copied down over the comments taken
  // out so far; the scan and whatever follows it are copied as they are.
  const std::size_t size = bytes.size();
  std::size_t read = 2;
  std::size_t write = 2;
  const auto keep = [&](std::size_t count) {
    if (write != read) std::copy(bytes.begin() + read, bytes.begin() + read + count, bytes.begin() + write);
    read += count;
    write += count;
  };
  while (read + 2 <= size && bytes[read] == Prefix) {
    const BYTE marker = bytes[read + 1];
    if (marker == Prefix) {  // a fill byte
      keep(1);
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length of their own
      keep(2);
      continue;
    }
    if (marker == StartOfScan || marker == EndOfImage || marker == StartOfImage || read + 4 > size) break;
    const std::size_t length = (std::size_t{bytes[read + 2]} << 8) | bytes[read + 3];
    if (length < 2 || length > size - read - 2) break;
    if (marker == Comment)
      read += 2 + length;
    else
      keep(2 + length);
  }
  if (write == read) return;
  keep(size - read);
  bytes.resize(write);
}

}  // namespace wic_internal
