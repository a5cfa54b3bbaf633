// Orientation, colour profile and EXIF of FreeImage images: read as header
// details, turned into the picture, carried into converted files.
#include "freeimage/FreeImageMetadata.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "freeimage/FreeImageBinding.h"

#ifdef KORVANE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace FreeImageLoader {

using namespace FreeImage;

namespace {

// --- Bounded big- and little-endian reads ----------------------------------

std::optional<std::uint32_t> BE32(std::span<const std::byte> data, std::size_t at) {
  if (at > data.size() || data.size() - at < 4) return std::nullopt;
  return (std::to_integer<std::uint32_t>(data[at]) << 24) | (std::to_integer<std::uint32_t>(data[at + 1]) << 16) |
         (std::to_integer<std::uint32_t>(data[at + 2]) << 8) | std::to_integer<std::uint32_t>(data[at + 3]);
}

// Text of at most this many UTF-16 units is taken from a profile: more is no
// description anyone shows.
constexpr std::size_t MaxDescriptionUnits = 1024;

// v2 'desc' and 'text': Latin-1 bytes up to their terminator.
std::u16string Latin1(std::span<const std::byte> bytes) {
  std::u16string text;
  for (const std::byte b : bytes) {
    if (b == std::byte{0} || text.size() == MaxDescriptionUnits) break;
    text.push_back(static_cast<char16_t>(std::to_integer<unsigned>(b)));
  }
  return text;
}

// v4 'mluc': UTF-16BE records; English (US) when there is one, else the
// first.
std::u16string MultiLocalized(std::span<const std::byte> tag) {
  const auto count = BE32(tag, 8);
  const auto recordSize = BE32(tag, 12);
  if (!count || !recordSize || *recordSize < 12 || *count == 0) return {};
  std::optional<std::span<const std::byte>> chosen;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t at = 16 + i * *recordSize;
    if (at + 12 > tag.size()) break;
    const auto language = BE32(tag, static_cast<std::size_t>(at));
    const auto length = BE32(tag, static_cast<std::size_t>(at + 4));
    const auto offset = BE32(tag, static_cast<std::size_t>(at + 8));
    if (!language || !length || !offset || *offset > tag.size() || *length > tag.size() - *offset) continue;
    const auto text = tag.subspan(*offset, *length);
    if (!chosen || *language == 0x656E5553u /* "enUS" */) chosen = text;
    if (*language == 0x656E5553u) break;
  }
  if (!chosen) return {};
  std::u16string text;
  for (std::size_t i = 0; i + 1 < chosen->size() && text.size() < MaxDescriptionUnits; i += 2) {
    const auto unit = static_cast<char16_t>((std::to_integer<unsigned>((*chosen)[i]) << 8) |
                                            std::to_integer<unsigned>((*chosen)[i + 1]));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// --- EXIF's TIFF structure -------------------------------------------------

struct TTiff {
  std::span<std::byte> data;
  bool little;
  std::optional<std::uint32_t> U16(std::size_t at) const {
    if (at > data.size() || data.size() - at < 2) return std::nullopt;
    const auto a = std::to_integer<std::uint32_t>(data[at]), b = std::to_integer<std::uint32_t>(data[at + 1]);
    return little ? (a | b << 8) : (a << 8 | b);
  }
  std::optional<std::uint32_t> U32(std::size_t at) const {
    const auto first = U16(at), second = U16(at + 2);
    if (!first || !second) return std::nullopt;
    return little ? (*first | *second << 16) : (*first << 16 | *second);
  }
  void Put16(std::size_t at, std::uint16_t value) {
    data[at] = std::byte(little ? value & 0xFF : value >> 8);
    data[at + 1] = std::byte(little ? value >> 8 : value & 0xFF);
  }
};

constexpr std::uint16_t OrientationTag = 0x0112;
constexpr std::uint16_t ShortType = 3;

// Sets the orientation entries of the IFD at `offset` to 1; false when the
// directory lies outside the data.
bool ResetOrientationIn(TTiff& tiff, std::uint32_t offset) {
  const auto entries = tiff.U16(offset);
  if (!entries) return false;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    const std::size_t entry = std::size_t{offset} + 2 + 12 * std::size_t{i};
    const auto tag = tiff.U16(entry), type = tiff.U16(entry + 2), count = tiff.U32(entry + 4);
    if (!tag || !type || !count || !tiff.U32(entry + 8)) return false;
    // A short value of count 1 lies in the entry itself.
    if (*tag == OrientationTag && *type == ShortType && *count == 1) tiff.Put16(entry + 8, 1);
  }
  return true;
}

// The orientation of a decoded image's EXIF; 0 when none or out of range.
int OrientationTagValue(FIBITMAP* image) {
  if (FI.FreeImage_GetTagType == nullptr || FI.FreeImage_GetTagCount == nullptr) return 0;
  FITAG* tag = nullptr;
  if (!FI.FreeImage_GetMetadata(FIMD_EXIF_MAIN, image, "Orientation", &tag) || tag == nullptr) return 0;
  if (FI.FreeImage_GetTagType(tag) != FIDT_SHORT || FI.FreeImage_GetTagCount(tag) < 1) return 0;
  const auto* value = static_cast<const WORD*>(FI.FreeImage_GetTagValue(tag));
  return value != nullptr && *value >= 1 && *value <= 8 ? *value : 0;
}

}  // namespace

std::u16string FIICCDescription(std::span<const std::byte> Profile) {
  const auto declared = BE32(Profile, 0);
  const auto tags = BE32(Profile, 128);
  if (!declared || !tags) return {};
  // The profile's own size, when it is smaller than what we were given.
  const auto profile = Profile.first(std::min<std::size_t>(Profile.size(), *declared));
  for (std::uint64_t i = 0; i < *tags; ++i) {
    const std::uint64_t at = 132 + 12 * i;
    if (at + 12 > profile.size()) break;
    const auto signature = BE32(profile, static_cast<std::size_t>(at));
    const auto offset = BE32(profile, static_cast<std::size_t>(at + 4));
    const auto size = BE32(profile, static_cast<std::size_t>(at + 8));
    if (*signature != 0x64657363u /* "desc" */) continue;
    if (*offset > profile.size() || *size > profile.size() - *offset || *size < 12) return {};
    const auto tag = profile.subspan(*offset, *size);
    const auto type = BE32(tag, 0);
    if (*type == 0x64657363u) {  // "desc": ASCII count, then the text
      const auto count = BE32(tag, 8);
      if (!count || *count > tag.size() - 12) return {};
      return Latin1(tag.subspan(12, *count));
    }
    if (*type == 0x6D6C7563u) return MultiLocalized(tag);  // "mluc"
    if (*type == 0x74657874u) return Latin1(tag.subspan(8));  // "text"
    return {};
  }
  return {};
}

bool FIResetExifOrientation(std::span<std::byte> Exif) {
  constexpr std::array<unsigned char, 6> Signature{'E', 'x', 'i', 'f', 0, 0};
  if (Exif.size() < Signature.size() + 8 || std::memcmp(Exif.data(), Signature.data(), Signature.size()) != 0)
    return false;
  TTiff tiff{Exif.subspan(Signature.size()), false};
  const auto order = tiff.U16(0);
  if (*order == 0x4949)
    tiff.little = true;
  else if (*order != 0x4D4D)
    return false;
  if (tiff.U16(2) != 42u) return false;
  // IFD0 holds the picture's orientation, IFD1 its thumbnail's.
  auto offset = tiff.U32(4);
  for (int ifd = 0; ifd < 2 && offset && *offset != 0; ++ifd) {
    if (!ResetOrientationIn(tiff, *offset)) return false;
    const auto entries = tiff.U16(*offset);
    offset = tiff.U32(std::size_t{*offset} + 2 + 12 * std::size_t{*entries});
  }
  return true;
}

// An integer from the image's comment metadata; -1 when the key is missing or
// its text is not a decimal integer.
int FICommentInteger(FIBITMAP* image, const char* key) {
  FITAG* tag = nullptr;
  if (!FI.FreeImage_GetMetadata(FIMD_COMMENTS, image, key, &tag) || tag == nullptr) return -1;
  const auto* text = static_cast<const char*>(FI.FreeImage_GetTagValue(tag));
  if (text == nullptr) return -1;
  const char* end = text + std::strlen(text);
  int value = 0;
  const auto [stop, error] = std::from_chars(text, end, value, 10);
  return error == std::errc() && stop == end && stop != text ? value : -1;
}

int FIOrientationOf(FIBITMAP* Image) { return OrientationTagValue(Image); }

void FIReadDetails(FIBITMAP* Image, TFIDetails& Details) {
  Details.Orientation = OrientationTagValue(Image);
  if (FI.FreeImage_GetICCProfile == nullptr) return;
  const FIICCPROFILE* profile = FI.FreeImage_GetICCProfile(Image);
  if (profile == nullptr || profile->data == nullptr || profile->size == 0) return;
  Details.HasICCProfile = true;
  Details.ICCDescription = FIICCDescription({static_cast<const std::byte*>(profile->data), profile->size});
}

FIBITMAP* FIOriented(FIBITMAP* Image, int Orientation) {
  if (Orientation <= 1 || Orientation > 8) return Image;
  if (FI.FreeImage_Rotate == nullptr || FI.FreeImage_FlipHorizontal == nullptr ||
      FI.FreeImage_FlipVertical == nullptr)
    return nullptr;
  // FreeImage turns counter-clockwise for positive angles.
  switch (Orientation) {
    case 2:
      return FI.FreeImage_FlipHorizontal(Image) ? Image : nullptr;
    case 4:
      return FI.FreeImage_FlipVertical(Image) ? Image : nullptr;
    case 3:
      return FI.FreeImage_Rotate(Image, 180, nullptr);
    case 6:
      return FI.FreeImage_Rotate(Image, -90, nullptr);
    case 8:
      return FI.FreeImage_Rotate(Image, 90, nullptr);
    default: {
      // 5 transposes (a quarter clockwise, then mirrored), 7 transverses (a
      // quarter counter-clockwise, then mirrored).
      TFIBitmapPtr turned(FI.FreeImage_Rotate(Image, Orientation == 5 ? -90 : 90, nullptr));
      if (turned == nullptr || !FI.FreeImage_FlipHorizontal(turned.get())) return nullptr;
      return turned.release();
    }
  }
}

void FICarryMetadata(FIBITMAP* Target, FIBITMAP* Source) {
  if (FI.FreeImage_SetMetadata == nullptr || FI.FreeImage_CloneMetadata == nullptr ||
      FI.FreeImage_DestroyICCProfile == nullptr || FI.FreeImage_CreateICCProfile == nullptr ||
      FI.FreeImage_GetICCProfile == nullptr)
    return;
  // Whatever the conversions left on the target goes first.
  for (FREE_IMAGE_MDMODEL model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
    FI.FreeImage_SetMetadata(model, Target, nullptr, nullptr);
  FI.FreeImage_DestroyICCProfile(Target);
  if (Source == nullptr) return;
  FI.FreeImage_CloneMetadata(Target, Source);  // answers FALSE even when it copied
  // The output is written the right way up: no reader may turn it again.
  FI.FreeImage_SetMetadata(FIMD_EXIF_MAIN, Target, "Orientation", nullptr);
  FITAG* raw = nullptr;
  if (FI.FreeImage_GetMetadata(FIMD_EXIF_RAW, Target, "ExifRaw", &raw) && raw != nullptr &&
      FI.FreeImage_GetTagLength != nullptr && FI.FreeImage_SetTagValue != nullptr) {
    const auto* value = static_cast<const std::byte*>(FI.FreeImage_GetTagValue(raw));
    std::vector<std::byte> exif(value, value == nullptr ? value : value + FI.FreeImage_GetTagLength(raw));
    // A block we cannot read is not written at all rather than written
    // with an orientation that would turn the picture again.
    if (!FIResetExifOrientation(exif) || !FI.FreeImage_SetTagValue(raw, exif.data()))
      FI.FreeImage_SetMetadata(FIMD_EXIF_RAW, Target, "ExifRaw", nullptr);
  }
  const FIICCPROFILE* profile = FI.FreeImage_GetICCProfile(Source);
  if (profile != nullptr && profile->data != nullptr && profile->size != 0)
    FI.FreeImage_CreateICCProfile(Target, profile->data, static_cast<long>(profile->size));
}

std::vector<std::byte> FIPNGProfile([[maybe_unused]] TFISource& Source) {
#ifdef KORVANE_HAVE_ZLIB
  // Profiles of a few megabytes exist (device links); nothing larger is one.
  constexpr std::size_t MaxProfile = 16u << 20;
  constexpr std::array<unsigned char, 8> Signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::array<std::byte, 8> head{};
  if (Source.ReadAt(0, head) != head.size() || std::memcmp(head.data(), Signature.data(), head.size()) != 0)
    return {};
  // The chunks before the pixel data, each read within the file.
  std::uint64_t at = 8;
  while (at + 12 <= Source.Size()) {
    if (Source.ReadAt(at, head) != head.size()) return {};
    const std::uint64_t length = *BE32(head, 0);
    const auto type = *BE32(head, 4);
    if (type == 0x49444154u /* IDAT */ || type == 0x49454E44u /* IEND */) return {};
    if (type != 0x69434350u /* iCCP */) {
      at += 12 + length;
      continue;
    }
    if (length > MaxProfile || length > Source.Size() - at - 8) return {};
    std::vector<std::byte> chunk(static_cast<std::size_t>(length));
    if (Source.ReadAt(at + 8, chunk) != chunk.size()) return {};
    // A name of 1 to 79 characters, its terminator, the method (0: deflate).
    const auto limit = chunk.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(chunk.size(), 80));
    const auto end = std::find(chunk.begin(), limit, std::byte{0});
    if (end == limit || end == chunk.begin() || end + 1 == chunk.end() || end[1] != std::byte{0}) return {};
    const std::size_t start = static_cast<std::size_t>(end - chunk.begin()) + 2;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
    std::vector<std::byte> profile(std::min<std::size_t>(MaxProfile, std::max<std::size_t>(4096, length * 4)));
    stream.next_in = reinterpret_cast<Bytef*>(chunk.data() + start);
    stream.avail_in = static_cast<uInt>(chunk.size() - start);
    int status = Z_OK;
    while (status == Z_OK) {
      if (stream.total_out == profile.size()) {
        if (profile.size() == MaxProfile) break;
        profile.resize(std::min(MaxProfile, profile.size() * 2));
      }
      stream.next_out = reinterpret_cast<Bytef*>(profile.data() + stream.total_out);
      stream.avail_out = static_cast<uInt>(profile.size() - stream.total_out);
      status = inflate(&stream, Z_NO_FLUSH);
    }
    const std::size_t size = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return {};
    profile.resize(size);
    return profile;
  }
#endif
  return {};
}

int FITIFFOrientation(TFISource& Source) {
  std::array<std::byte, 8> header{};
  if (Source.ReadAt(0, header) != header.size()) return 0;
  TTiff tiff{header, false};
  if (*tiff.U16(0) == 0x4949)
    tiff.little = true;
  else if (*tiff.U16(0) != 0x4D4D)
    return 0;
  if (tiff.U16(2) != 42u) return 0;
  const std::uint64_t directory = *tiff.U32(4);
  std::array<std::byte, 2> countBytes{};
  if (Source.ReadAt(directory, countBytes) != countBytes.size()) return 0;
  const std::uint32_t count = *TTiff{countBytes, tiff.little}.U16(0);
  // Entries are sorted by tag: the orientation (0x0112) comes early.
  std::array<std::byte, 12> entry{};
  for (std::uint32_t i = 0; i < count; ++i) {
    if (Source.ReadAt(directory + 2 + 12 * std::uint64_t{i}, entry) != entry.size()) return 0;
    const TTiff fields{entry, tiff.little};
    const auto tag = *fields.U16(0);
    if (tag > OrientationTag) return 0;
    if (tag == OrientationTag && fields.U16(2) == std::uint32_t{ShortType} && fields.U32(4) == 1u) {
      const auto value = *fields.U16(8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
  }
  return 0;
}

void FIRestorePNGProfile(FIBITMAP* Image, TFISource& Source) {
  if (FI.FreeImage_GetICCProfile == nullptr || FI.FreeImage_CreateICCProfile == nullptr) return;
  const FIICCPROFILE* existing = FI.FreeImage_GetICCProfile(Image);
  if (existing != nullptr && existing->data != nullptr && existing->size != 0) return;
  std::vector<std::byte> profile = FIPNGProfile(Source);
  if (!profile.empty()) FI.FreeImage_CreateICCProfile(Image, profile.data(), static_cast<long>(profile.size()));
}

}  // namespace FreeImageLoader
