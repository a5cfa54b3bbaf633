// The messages between a caller and its worker: one request, one reply, on a
// UNIX-domain sequenced-packet socket, descriptors passed alongside. The
// worker receives at start its socket on descriptor 3, the input region on 4
// and the output region on 5.
#pragma once

#include "core/BackEnds.h"
#include "core/Korvane.h"
#include "isolation/SharedRegion.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace isolation {

constexpr int WorkerSocketFd = 3;
constexpr int WorkerInputFd = 4;
constexpr int WorkerOutputFd = 5;

enum class TOperation : std::uint8_t { LoadFile, LoadMemory, LoadStream, Info, Convert, RescaleSave };

// What a conversion asks (Korvane::TConversion without its names: the
// source comes open, the destination stays with the caller).
struct TConvertRecord {
  std::int32_t Format;
  std::int32_t Flags;
  std::int32_t Width;
  std::int32_t Height;
  std::int32_t Filter;
  std::int32_t Background;
  std::uint8_t Loaders;  // TLoaderKinds' bits
  bool OnlyShrink;
  bool NoRotate;
  bool NoPreview;
  bool KeepMetadata;
};

inline TConvertRecord ConvertRecord(const Korvane::TConversion& conversion) {
  return {conversion.Format,          conversion.Flags,      conversion.Width,
          conversion.Height,          conversion.Filter,     conversion.Background,
          conversion.Loaders.Bits(),  conversion.OnlyShrink, conversion.NoRotate,
          conversion.NoPreview,       conversion.KeepMetadata};
}

inline Korvane::TConversion ConversionOf(const TConvertRecord& record, std::u16string_view source) {
  Korvane::TConversion conversion;
  conversion.SourceFileName = source;
  conversion.Format = record.Format;
  conversion.Flags = record.Flags;
  conversion.Width = record.Width;
  conversion.Height = record.Height;
  conversion.Filter = record.Filter;
  conversion.Background = record.Background;
  conversion.Loaders = {};
  for (const auto kind : {Korvane::lkLibRAW, Korvane::lkFreeImage, Korvane::lkWIC})
    if ((record.Loaders & (1u << kind)) != 0) conversion.Loaders.Include(kind);
  conversion.OnlyShrink = record.OnlyShrink;
  conversion.NoRotate = record.NoRotate;
  conversion.NoPreview = record.NoPreview;
  conversion.KeepMetadata = record.KeepMetadata;
  return conversion;
}

// One step of one back end, or a whole conversion. A file comes as a
// descriptor with the message, followed by its name (NameLength UTF-16 units
// after the record); a memory block or stream as InputSize bytes at the
// start of the input region.
struct TRequest {
  TOperation Operation;
  std::uint8_t BackEnd;  // index into the worker's table
  Korvane::TLoadOptions Options;
  Korvane::TLoadResult Result;  // as the chain holds it before the step
  Korvane::TImageInfo Info;     // likewise, for a header query
  // The caller's bitmap properties that a back end may leave as they are.
  std::int32_t PixelFormat;
  std::int32_t AlphaFormat;
  bool Transparent;
  std::uint64_t InputSize;
  std::int64_t StreamPosition;
  bool MemoryStream;  // the caller's stream is a memory stream (read in place)
  std::uint64_t MaxPixels;
  bool WithDetails;  // a header query that also asks for the details
  TConvertRecord Convert;          // a conversion's request
  Korvane::TRescaleSave Rescale;   // a rescaling conversion's request
  std::uint32_t NameLength;
};

enum class TStatus : std::uint8_t { Failed, Succeeded, TooManyPixels, OutOfMemory };
enum class TPictureKind : std::uint8_t { None, Section, Device };

// A picture as GDI holds it: a DIB section (its header, masks and colour
// table) or a device-dependent bitmap (in the screen's 32-bit format); its
// pixels, PixelBytes of them, at the start of the output region.
struct TPicture {
  TPictureKind Kind;
  std::int32_t PixelFormat;
  std::int32_t AlphaFormat;
  bool Transparent;
  BITMAPINFOHEADER Header;
  RGBQUAD Colors[256];  // the colour table, or the three masks of BI_BITFIELDS
  std::uint64_t PixelBytes;
};

// What a header query with details answers beyond format, size and depth;
// texts longer than their arrays are cut (never inside a surrogate pair),
// far beyond what the library's records keep.
struct TDetails {
  std::int32_t Orientation;
  std::int32_t Pages;
  std::int32_t RawBitDepth;
  bool HasICCProfile;
  std::uint16_t ICCDescriptionLength;
  std::uint16_t CameraMakeLength;
  std::uint16_t CameraModelLength;
  char16_t ICCDescription[256];
  char16_t CameraMake[128];
  char16_t CameraModel[128];
};

template <std::size_t N>
std::uint16_t PutText(std::u16string_view text, char16_t (&to)[N]) {
  std::size_t length = text.size() < N ? text.size() : N;
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 && text[length - 1] < 0xDC00) --length;
  std::memcpy(to, text.data(), length * sizeof(char16_t));
  return static_cast<std::uint16_t>(length);
}

inline TDetails DetailsRecord(const Korvane::TImageDetails& details) {
  TDetails record{};
  record.Orientation = details.Orientation;
  record.Pages = details.Pages;
  record.RawBitDepth = details.RawBitDepth;
  record.HasICCProfile = details.HasICCProfile;
  record.ICCDescriptionLength = PutText(details.ICCDescription, record.ICCDescription);
  record.CameraMakeLength = PutText(details.CameraMake, record.CameraMake);
  record.CameraModelLength = PutText(details.CameraModel, record.CameraModel);
  return record;
}

template <std::size_t N>
std::u16string TextOf(const char16_t (&from)[N], std::uint16_t length) {
  return std::u16string(from, length < N ? length : N);
}

inline Korvane::TImageDetails DetailsOf(const TDetails& record) {
  Korvane::TImageDetails details;
  details.Orientation = record.Orientation;
  details.Pages = record.Pages;
  details.RawBitDepth = record.RawBitDepth;
  details.HasICCProfile = record.HasICCProfile;
  details.ICCDescription = TextOf(record.ICCDescription, record.ICCDescriptionLength);
  details.CameraMake = TextOf(record.CameraMake, record.CameraMakeLength);
  details.CameraModel = TextOf(record.CameraModel, record.CameraModelLength);
  return details;
}

struct TReply {
  TStatus Status;
  Korvane::TLoadResult Result;
  Korvane::TImageInfo Info;
  TDetails Details;  // a header query with details
  std::int64_t StreamPosition;
  std::uint64_t OutputSize;  // the output region's size after the step
  TPicture Picture;
  // A conversion: what it found and made, and the encoded file's size (its
  // bytes at the start of the output region).
  Korvane::TConversionResult Conversion;
  std::uint64_t EncodedSize;
};

static_assert(std::is_trivially_copyable_v<TRequest> && std::is_trivially_copyable_v<TReply>);

// The largest message: a request with a name of 32767 UTF-16 units.
constexpr std::size_t MaxMessage = sizeof(TRequest) + 32767 * sizeof(char16_t);

// Sends one message with up to three descriptors; false when the peer is
// gone or the system refuses.
bool SendMessage(int socket, std::span<const std::byte> message, std::span<const int> fds);

struct TMessage {
  std::vector<std::byte> Bytes;
  std::vector<TUniqueFd> Fds;
};
// Receives one message; nothing when the peer is gone, the message is cut
// short or something fails.
std::optional<TMessage> ReceiveMessage(int socket);

// The fixed record at the start of a message, when it is long enough.
template <class Record>
std::optional<Record> RecordOf(std::span<const std::byte> bytes) {
  if (bytes.size() < sizeof(Record)) return std::nullopt;
  Record record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

}  // namespace isolation
