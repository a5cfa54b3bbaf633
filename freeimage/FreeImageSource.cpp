#include "freeimage/FreeImageSource.h"

#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace FreeImageLoader {

using namespace FreeImage;

// --- The source ----------------------------------------------------------------

TFISource::TFISource(const void* data, std::uint64_t size)
    : block_(static_cast<const std::byte*>(data)), size_(data != nullptr ? size : 0) {}

TFISource::TFISource(std::u16string_view fileName)
    : ownedFile_(vcl::OpenFileToRead(fileName)), fileName_(fileName) {
  Open(ownedFile_.get());
}

TFISource::TFISource(HANDLE file, std::u16string_view fileName) : fileName_(fileName) { Open(file); }

void TFISource::Open(HANDLE file) {
  if (file == nullptr) return;
  file_ = std::make_unique<vcl::THandleStream>(file);
  const std::int64_t size = file_->Size();
  if (size < 0) file_.reset();
  size_ = file_ ? static_cast<std::uint64_t>(size) : 0;
}

TFISource::~TFISource() = default;

std::size_t TFISource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  if (offset >= size_ || into.empty()) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - offset));
  if (block_ != nullptr) {
    std::memcpy(into.data(), block_ + offset, count);
    return count;
  }
  if (file_ == nullptr) return 0;
  try {
    if (offset != filePosition_) {
      if (file_->Seek(static_cast<std::int64_t>(offset), vcl::soBeginning) != static_cast<std::int64_t>(offset)) {
        filePosition_ = UINT64_MAX;  // unknown: the next read seeks again
        failed_ = true;
        return 0;
      }
      filePosition_ = offset;
    }
    std::size_t done = 0;
    while (done < count) {
      const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(count - done, INT32_MAX));
      const std::int32_t got = file_->Read(into.data() + done, piece);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    filePosition_ += done;
    if (done < count) failed_ = true;
    return done;
  } catch (const vcl::Exception&) {
    filePosition_ = UINT64_MAX;
    failed_ = true;
    return 0;
  }
}

// --- Headers that promise more than their data hold -----------------------------

namespace {

std::uint32_t U16(std::span<const std::byte> bytes, std::size_t at) {
  return std::to_integer<std::uint32_t>(bytes[at]) | std::to_integer<std::uint32_t>(bytes[at + 1]) << 8;
}
std::uint32_t U32(std::span<const std::byte> bytes, std::size_t at) {
  return U16(bytes, at) | U16(bytes, at + 2) << 16;
}
std::int64_t I32(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::int32_t>(U32(bytes, at));
}

// What FreeImage's DDS reader takes: the 128-byte header, then rows (RGB)
// or 4 x 4 blocks (DXT1, DXT3, DXT5); it reads no more than that and
// decodes what it finds. Its block buffer is never cleared, so that a short
// file gives a picture of whatever the heap held before.
bool DdsPromisesMore(TFISource& source) {
  constexpr std::size_t HeaderBytes = 128;
  std::array<std::byte, HeaderBytes> header{};
  if (source.ReadAt(0, header) < HeaderBytes) return true;
  constexpr std::uint32_t HasPitch = 0x8, FourCC = 0x4, RGB = 0x40;
  const std::uint32_t flags = U32(header, 8);
  const std::int64_t height = I32(header, 12);
  const std::int64_t width = I32(header, 16);
  const std::int64_t pitch = I32(header, 20);
  const std::uint32_t pixelFlags = U32(header, 80);
  const std::uint32_t fourCC = U32(header, 84);
  const std::int64_t bitCount = I32(header, 88);
  std::int64_t pixelBytes = 0;
  if ((pixelFlags & RGB) == RGB) {
    if (!vcl::BitmapCanHold(width, height, 1)) return true;
    // 16-bit rows are read as wide as the 24-bit rows they become; other
    // depths FreeImage has no bitmap for become 8 bits.
    const bool known = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32;
    const std::int64_t depth = bitCount == 16 ? 24 : known ? bitCount : 8;
    const std::int64_t line = (width * depth + 7) / 8;
    const std::int64_t used = bitCount == 16 ? width * 2 : line;
    const std::int64_t stride = (flags & HasPitch) == HasPitch ? pitch : line;
    if (stride < 0) return true;
    pixelBytes = (height - 1) * stride + used;
  } else if ((pixelFlags & FourCC) == FourCC) {
    const auto code = [](const char (&text)[5]) {
      return static_cast<std::uint32_t>(text[0]) | static_cast<std::uint32_t>(text[1]) << 8 |
             static_cast<std::uint32_t>(text[2]) << 16 | static_cast<std::uint32_t>(text[3]) << 24;
    };
    std::int64_t blockBytes = 0;
    if (fourCC == code("DXT1"))
      blockBytes = 8;
    else if (fourCC == code("DXT3") || fourCC == code("DXT5"))
      blockBytes = 16;
    else
      return false;  // FreeImage decodes nothing of it
    // Only whole blocks: the sides are cut down to multiples of 4.
    const std::int64_t blockWidth = width & ~std::int64_t{3};
    const std::int64_t blockHeight = height & ~std::int64_t{3};
    if (!vcl::BitmapCanHold(blockWidth, blockHeight, 1)) return true;
    pixelBytes = (blockHeight / 4) * ((blockWidth + 3) / 4) * blockBytes;
  } else {
    return false;
  }
  return source.Size() < HeaderBytes + static_cast<std::uint64_t>(pixelBytes);
}

// A Targa 2.0 file's postage stamp. FreeImage's reader takes the stamp's
// width and height (a byte each) and keeps what lies between them and the
// footer, then copies that many rows at the picture's depth out of it,
// reading past what it kept when the stamp claims more.
bool TargaStampPromisesMore(TFISource& source, std::int64_t depth) {
  constexpr std::size_t FooterBytes = 26, ExtensionBytes = 495, StampOffsetAt = 486;
  constexpr std::string_view Signature("TRUEVISION-XFILE.\0", 18);
  if (source.Size() < FooterBytes) return false;
  const std::uint64_t footerOffset = source.Size() - FooterBytes;
  std::array<std::byte, FooterBytes> footer{};
  if (source.ReadAt(footerOffset, footer) < FooterBytes ||
      std::memcmp(footer.data() + 8, Signature.data(), Signature.size()) != 0)
    return false;
  const std::uint64_t extension = U32(footer, 0);
  if (extension == 0) return false;
  // Zero where the data end, as the reader finds it.
  std::array<std::byte, ExtensionBytes> area{};
  source.ReadAt(extension, area);
  const std::uint64_t stamp = U32(area, StampOffsetAt);
  // Less than the stamp's two size bytes before the footer: the reader asks
  // for more memory than there is and keeps no stamp.
  if (stamp == 0 || stamp >= footerOffset || footerOffset - stamp < 2) return false;
  std::array<std::byte, 2> size{};
  source.ReadAt(stamp, size);
  const std::int64_t width = std::to_integer<std::int64_t>(size[0]);
  const std::int64_t height = std::to_integer<std::int64_t>(size[1]);
  // FreeImage makes no bitmap of other depths, and then copies nothing.
  const bool allocated = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  if (width == 0 || height == 0 || !allocated) return false;
  return height * (depth * width / 8) > static_cast<std::int64_t>(footerOffset - stamp - 2);
}

// What FreeImage's Targa reader takes: the 18-byte header, the comment, the
// colour map, then the pixels, plain or run-length coded. A coded packet
// covers at most 128 pixels, and the reader's cache holds the rest of the
// file divided by the height: a cache smaller than a packet makes it read
// past its own buffer.
bool TargaPromisesMore(TFISource& source) {
  constexpr std::size_t HeaderBytes = 18;
  std::array<std::byte, HeaderBytes> header{};
  if (source.ReadAt(0, header) < HeaderBytes) return true;
  const std::int64_t commentBytes = std::to_integer<std::int64_t>(header[0]);
  const std::int64_t mapType = std::to_integer<std::int64_t>(header[1]);
  const std::int64_t imageType = std::to_integer<std::int64_t>(header[2]);
  const std::int64_t mapLength = U16(header, 5);
  const std::int64_t mapBits = std::to_integer<std::int64_t>(header[7]);
  const std::int64_t width = U16(header, 12);
  const std::int64_t height = U16(header, 14);
  const std::int64_t depth = std::to_integer<std::int64_t>(header[16]);
  if (TargaStampPromisesMore(source, depth)) return true;

  const bool mapped = imageType == 1 || imageType == 9;
  const bool grey = imageType == 3 || imageType == 11;
  const bool colour = imageType == 2 || imageType == 10;
  std::int64_t pixelOffset = HeaderBytes + commentBytes;
  std::int64_t pixelSize = 0;
  if (depth == 8 && (mapped || grey)) {
    pixelSize = 1;
    if (mapType > 0) pixelOffset += mapLength * mapBits / 8;
  } else if ((depth == 15 || depth == 16) && colour) {
    pixelSize = 2;
    if (mapType != 0) pixelOffset += (mapBits + 7) / 8 * mapLength;
  } else if ((depth == 24 || depth == 32) && colour) {
    pixelSize = depth / 8;
  } else {
    return false;  // FreeImage decodes no pixels of it
  }
  if (!vcl::BitmapCanHold(width, height, 1)) return true;
  const bool coded = imageType >= 9;
  const std::int64_t pixelBytes = coded ? std::max((width * height + 127) / 128, height) * (1 + pixelSize)
                                        : width * height * pixelSize;
  return source.Size() < static_cast<std::uint64_t>(pixelOffset + pixelBytes);
}

// What FreeImage's icon reader takes for the first image: the directory
// entry, then at its offset a PNG (whose reader checks its data) or a
// bitmap header, the palette and the colour pixels. It takes the header's
// size and depth as they come: a header past the end used to arrive as
// stale stack contents, and a depth FreeImage has no bitmap for makes it
// read more than the bitmap it allocated holds.
bool IconPromisesMore(TFISource& source) {
  std::array<std::byte, 6 + 16> directory{};
  if (source.ReadAt(0, directory) < directory.size()) return true;
  if (U16(directory, 0) != 0 || U16(directory, 2) != 1 || U16(directory, 4) == 0) return false;
  const std::uint64_t offset = U32(directory, 6 + 12);
  std::array<std::byte, 40> header{};
  const std::size_t got = source.ReadAt(offset, header);
  constexpr std::array<unsigned char, 8> Png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (got >= Png.size() && std::memcmp(header.data(), Png.data(), Png.size()) == 0) return false;
  if (got < header.size()) return true;
  const std::int64_t width = I32(header, 4);
  const std::int64_t height = I32(header, 8) / 2;  // colour and mask
  const std::int64_t bitCount = U16(header, 14);
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return true;
  if (!vcl::BitmapCanHold(width, height, 1)) return true;
  const std::int64_t palette = bitCount <= 8 ? (std::int64_t{1} << bitCount) * 4 : 0;
  const std::int64_t pitch = ((width * bitCount + 7) / 8 + 3) & ~std::int64_t{3};
  return source.Size() < offset + header.size() + static_cast<std::uint64_t>(palette + height * pitch);
}

// --- FreeImage's reading procedures ---------------------------------------------

struct TReader {
  TFISource& source;
  std::uint64_t position = 0;
  // Whether a short read fills the rest with zeros (see ReadProc).
  bool zeroFill = true;
};

unsigned ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto& reader = *static_cast<TReader*>(handle);
  const std::uint64_t wanted = std::uint64_t{size} * count;
  if (wanted == 0) return 0;
  auto* into = static_cast<std::byte*>(buffer);
  const std::size_t got = reader.source.ReadAt(reader.position, {into, static_cast<std::size_t>(wanted)});
  reader.position += got;
  // FreeImage's readers seldom look at what arrived: the missing part is
  // zero, not what the buffer held before.
  if (reader.zeroFill) std::memset(into + got, 0, static_cast<std::size_t>(wanted - got));
  return static_cast<unsigned>(got / size);
}

unsigned WriteProc(void*, unsigned, unsigned, fi_handle) { return 0; }

int SeekProc(fi_handle handle, long offset, int origin) {
  auto& reader = *static_cast<TReader*>(handle);
  std::int64_t base = 0;
  if (origin == SEEK_CUR)
    base = static_cast<std::int64_t>(reader.position);
  else if (origin == SEEK_END)
    base = static_cast<std::int64_t>(reader.source.Size());
  else if (origin != SEEK_SET)
    return -1;
  const auto move = static_cast<std::int64_t>(offset);
  // Before the beginning is refused; past the end is allowed, as for a file,
  // and reads there find nothing.
  if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) return -1;
  reader.position = static_cast<std::uint64_t>(base + move);
  return 0;
}

long TellProc(fi_handle handle) {
  const auto& reader = *static_cast<TReader*>(handle);
  return static_cast<long>(std::min<std::uint64_t>(reader.position, LONG_MAX));
}

// The source byte by byte from its start, in pieces; -1 past its end.
class TByteCursor {
 public:
  explicit TByteCursor(TFISource& source) : source_(source) {}
  int Next() {
    if (at_ == got_) {
      offset_ += got_;
      got_ = source_.ReadAt(offset_, buffer_);
      at_ = 0;
      if (got_ == 0) return -1;
    }
    return std::to_integer<int>(buffer_[at_++]);
  }

 private:
  TFISource& source_;
  // Small enough for the stack of any thread a caller decodes on.
  std::array<std::byte, 4096> buffer_{};
  std::uint64_t offset_ = 0;
  std::size_t got_ = 0, at_ = 0;
};

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 256;  // as the reader's table has it
}

// What FreeImage's XBM reader takes: lines up to the array's declaration,
// the "#define NAME_width W" and "NAME_height H" among them, then a number
// for each byte ("static char" arrays) or a "0x" number for each two bytes
// ("static short" ones). It reads the end of the data as a character that
// is none of those and looks for the next number forever: data cut short
// hang it. This follows the reader step by step and says whether it would
// reach the end while looking.
bool XbmPromisesMore(TFISource& source) {
  constexpr std::size_t LineLength = 512;  // the reader's line buffer
  TByteCursor cursor(source);
  int width = -1, height = -1, version = 0;
  while (version == 0) {
    std::string line;
    int c = 0;
    do {
      c = cursor.Next();
      line.push_back(c < 0 ? '\0' : static_cast<char>(c));
    } while (c != '\n' && line.size() < LineLength);
    // No declaration, or a line too long: the reader fails.
    if (c < 0 || std::strlen(line.c_str()) == LineLength - 1) return false;
    std::array<char, LineLength + 1> name{};
    int value = 0;
    if (std::sscanf(line.c_str(), "#define %512s %d", name.data(), &value) == 2) {
      const char* last = std::strrchr(name.data(), '_');
      const std::string_view key = last == nullptr ? name.data() : last + 1;
      if (key == "width") width = value;
      if (key == "height") height = value;
    } else if (std::sscanf(line.c_str(), "static short %512s = {", name.data()) == 1) {
      version = 10;
    } else if (std::sscanf(line.c_str(), "static char %512s = {", name.data()) == 1 ||
               std::sscanf(line.c_str(), "static unsigned char %512s = {", name.data()) == 1) {
      version = 11;
    }
  }
  // No rows, or a size the reader cannot allocate: it fails.
  if (width <= 0 || height <= 0) return false;
  if (!vcl::BitmapCanHold(width, height, 1)) return true;
  const std::int64_t padding = version == 10 && width % 16 >= 1 && width % 16 <= 8 ? 1 : 0;
  const std::int64_t bytes = ((width + 7) / 8 + padding) * std::int64_t{height};
  // Each number takes at least one character, so that this ends with the data.
  if (version == 10) {
    for (std::int64_t done = 0; done < bytes; done += 2) {
      for (int c = cursor.Next(); c != 'x'; c = cursor.Next())
        if (c < 0) return true;
      for (int half = 0; half < 2; ++half) {
        const int high = HexDigit(cursor.Next()), low = HexDigit(cursor.Next());
        if ((high << 4) + low >= 256) return false;
      }
    }
    return false;
  }
  for (std::int64_t done = 0; done < bytes; ++done) {
    int value = 256;
    while (value == 256) {
      const int c = cursor.Next();
      if (c < 0) return true;
      value = HexDigit(c);
    }
    for (;;) {
      const int c = cursor.Next();
      const int digit = HexDigit(c);
      if (digit != 256) {
        value = value << 4 | digit;
        if (value >= 256) return false;
      } else if (c == 'x' || c == 'X') {
        if (value != 0) return false;
      } else {
        break;
      }
    }
  }
  return false;
}

}  // namespace

bool FIPromisesMoreThanItHolds(int format, TFISource& source) {
  switch (format) {
    case FIF_DDS:
      return DdsPromisesMore(source);
    case FIF_TARGA:
      return TargaPromisesMore(source);
    case FIF_ICO:
      return IconPromisesMore(source);
    case FIF_XBM:
      return XbmPromisesMore(source);
    default:
      return false;
  }
}

int FIContentTypeOfSource(TFISource& source) {
  if (!FreeImageLoaded() || !source.Opened()) return FIF_UNKNOWN;
  if (FI.FreeImage_GetFileTypeFromHandle != nullptr) {
    FreeImageIO io{&ReadProc, &WriteProc, &SeekProc, &TellProc};
    // Detection reads as FreeImage's own file reading does, leaving what a
    // short read did not reach: its signature checks decide on that (a
    // truncated DNG passes for the TIFF it starts as, not for camera RAW),
    // and a file is to be found the same whoever opens it. No pixel is made
    // from it.
    TReader reader{source, 0, false};
    return FI.FreeImage_GetFileTypeFromHandle(&io, &reader, 16);
  }
  if (!source.IsFile()) return FIF_UNKNOWN;
  return FI.FreeImage_GetFileType(TFIFileName(source.FileName()).c_str(), 16);
}

FIBITMAP* FILoadFromSource(int format, TFISource& source, int flags) {
  if (!FreeImageLoaded() || format < 0 || !source.Opened()) return nullptr;
  if (FIPromisesMoreThanItHolds(format, source)) return nullptr;
  if (FI.FreeImage_LoadFromHandle != nullptr) {
    FreeImageIO io{&ReadProc, &WriteProc, &SeekProc, &TellProc};
    TReader reader{source};
    TFIBitmapPtr image(FI.FreeImage_LoadFromHandle(format, &io, &reader, flags));
    // Data a failed read left out are no part of a picture.
    return source.Failed() ? nullptr : image.release();
  }
  if (source.Block() == nullptr) return FI.FreeImage_Load(format, TFIFileName(source.FileName()).c_str(), flags);
  if (source.Size() > 0xFFFFFFFFu) return nullptr;
  // FreeImage only reads a stream opened over existing data.
  auto* block = static_cast<BYTE*>(const_cast<void*>(source.Block()));
  const TFIMemoryPtr stream(FI.FreeImage_OpenMemory(block, static_cast<DWORD>(source.Size())));
  return stream != nullptr ? FI.FreeImage_LoadFromMemory(format, stream.get(), flags) : nullptr;
}

int FIPageCountOfSource(int format, TFISource& source) {
  if (!FreeImageLoaded() || format < 0 || !source.Opened() || FI.FreeImage_LoadFromHandle == nullptr ||
      FI.FreeImage_OpenMultiBitmapFromHandle == nullptr || FI.FreeImage_GetPageCount == nullptr ||
      FI.FreeImage_CloseMultiBitmap == nullptr)
    return 1;
  // Only the formats whose plug-ins know pages; the others answer one page
  // after decoding the whole picture.
  if (format != FIF_TIFF && format != FIF_GIF && format != FIF_ICO && format != FIF_WEBP) return 1;
  if (FIPromisesMoreThanItHolds(format, source)) return 1;
  FreeImageIO io{&ReadProc, &WriteProc, &SeekProc, &TellProc};
  TReader reader{source};
  FIMULTIBITMAP* pages = FI.FreeImage_OpenMultiBitmapFromHandle(format, &io, &reader, 0);
  if (pages == nullptr) return 1;
  const int count = FI.FreeImage_GetPageCount(pages);
  FI.FreeImage_CloseMultiBitmap(pages, 0);
  return count > 0 && !source.Failed() ? count : 1;
}

}  // namespace FreeImageLoader
