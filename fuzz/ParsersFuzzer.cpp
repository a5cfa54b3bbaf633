// Our own parsers driven by the input as a script: file-name extensions and
// the RAW extension rule, case mapping, UTF-16 <-> UTF-8 conversion, and the
// stream classes (an owned memory stream, a read-only stream over a borrowed
// block, a stream over a COM memory stream) under reads, writes, seeks,
// resizes and copies. Besides the sanitizers, the invariants each piece
// promises are checked.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libraw/LibRawLoader.h"
#include "streams/OLEStreamClass.h"
#include "streams/ReadMemoryStream.h"
#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "win32/com.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::u16string ConsumeText(FuzzedDataProvider& in) {
  const auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 512));
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

bool WellFormed(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void Names(FuzzedDataProvider& in) {
  const std::u16string name = ConsumeText(in);
  const std::u16string_view extension = vcl::ExtractFileExt(name);
  if (!extension.empty()) {
    Require(extension.front() == u'.' && extension.find(u'/') == std::u16string_view::npos);
    Require(name.ends_with(extension));
  }
  // Case mapping keeps the length, as the platform's routines must.
  Require(vcl::UpperCase(name).size() == name.size());
  Require(vcl::AnsiUpperCase(name).size() == name.size());
  Require(vcl::AnsiLowerCase(extension).size() == extension.size());
  LibRawLoader::IsRAWFile(name);
  // Well-formed text survives the round trip; any other becomes U+FFFD.
  const std::string utf8 = vcl::UTF8Encode(name);
  const std::u16string back = vcl::UTF8ToString(utf8);
  if (WellFormed(name)) Require(back == name);
  Require(WellFormed(back));
}

void Utf8(FuzzedDataProvider& in) {
  const std::string text = in.ConsumeRandomLengthString(512);
  const std::u16string wide = vcl::UTF8ToString(text);
  Require(WellFormed(wide));
  Require(vcl::UTF8ToString(vcl::UTF8Encode(wide)) == wide);
}

// The streams under test, each with the greatest position it may be moved
// to before a write (an owned stream grows to where it is written).
struct Streams {
  explicit Streams(std::vector<std::uint8_t> bytes)
      : block(std::move(bytes)),
        borrowed(block.data(), static_cast<std::int64_t>(block.size())),
        com(SHCreateMemStream(block.data(), static_cast<UINT>(block.size()))),
        ole(com) {
    if (com != nullptr) com->Release();  // the stream class holds its own reference
  }
  std::vector<std::uint8_t> block;
  vcl::TMemoryStream owned;
  ReadMemoryStream::TReadMemoryStream borrowed;
  IStream* com;
  OLEStreamClass::TOleStream ole;

  vcl::TStream& Pick(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        return owned;
      case 1:
        return borrowed;
      default:
        return ole;
    }
  }
};

constexpr std::int64_t Room = 1 << 20;

void StreamStep(FuzzedDataProvider& in, Streams& streams) {
  vcl::TStream& stream = streams.Pick(in);
  const bool owned = &stream == &streams.owned;
  std::vector<std::uint8_t> buffer(in.ConsumeIntegralInRange<std::size_t>(0, 8192));
  try {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0: {
        const auto count = in.ConsumeIntegralInRange<std::int32_t>(-16, static_cast<std::int32_t>(buffer.size()));
        const std::int32_t read = stream.Read(buffer.data(), count);
        Require(read >= 0 && read <= std::max(count, 0));
        break;
      }
      case 1: {
        const auto bytes = in.ConsumeBytes<std::uint8_t>(buffer.size());
        const std::int64_t position = stream.Position();
        // A stream that can be written grows to where it is written: not
        // beyond the room.
        if (position < 0 || position > Room) break;
        const std::int32_t written = stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        Require(written >= 0 && static_cast<std::size_t>(written) <= bytes.size());
        if (owned && written > 0) Require(stream.Size() >= position + written);
        break;
      }
      case 2: {
        const auto origin = static_cast<vcl::TSeekOrigin>(in.ConsumeIntegralInRange(0, 2));
        const std::int64_t offset =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-Room, Room) : in.ConsumeIntegral<std::int64_t>();
        stream.Seek(offset, origin);
        break;
      }
      case 3:
        stream.Seek32(in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegralInRange<std::uint16_t>(0, 3));
        break;
      case 4: {
        const std::int64_t size = in.ConsumeIntegralInRange<std::int64_t>(-16, Room);
        stream.SetSize(size);
        if (owned) Require(stream.Size() == std::max<std::int64_t>(size, 0));
        break;
      }
      case 5:
        stream.ReadBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        break;
      case 6: {
        const std::int64_t read = stream.Read64(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        Require(read >= 0 && read <= static_cast<std::int64_t>(buffer.size()));
        break;
      }
      case 7: {
        const std::int64_t position = stream.Position();
        if (position < 0 || position > Room) break;
        if (!owned) {
          stream.WriteBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size()));
          break;
        }
        // Another stream copied in, from its start when the count is 0.
        vcl::TStream& source = in.ConsumeBool() ? static_cast<vcl::TStream&>(streams.borrowed) : streams.ole;
        stream.CopyFrom(source, in.ConsumeIntegralInRange<std::int64_t>(0, 65536));
        break;
      }
      case 8: {
        const std::int64_t position = stream.Position();
        stream.Size();
        // Asking for the size moves nothing (the COM stream's positions are
        // 32-bit, and past 2 GiB not provided for).
        if (&stream != &streams.ole) Require(stream.Position() == position);
        break;
      }
      default:
        if (owned) static_cast<vcl::TMemoryStream&>(stream).Clear();
        break;
    }
  } catch (const vcl::Exception&) {
    // Read errors, writes to the read-only stream, ranges the 32-bit seek
    // cannot express: raised by design.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Streams streams(in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 4096)));
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        Names(in);
        break;
      case 1:
        Utf8(in);
        break;
      default:
        StreamStep(in, streams);
        break;
    }
  }
  return 0;
}
