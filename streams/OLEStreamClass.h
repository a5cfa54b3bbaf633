// A stream over a COM IStream, so that the load pipeline and the back ends
// read a caller's IStream like any other stream.
#pragma once

#include "common/ComPtr.h"
#include "vcl/Classes.h"
#include "win32/com.h"

#include <cstdint>

namespace OLEStreamClass {

// Holds one reference to the IStream from construction to destruction and
// leaves its position where the reads put it. No buffering: each read, write
// and seek is one call on the IStream, whose HRESULT is not examined (a
// failure shows only in the counts and positions it reports). Position and
// size come from seeks, so streams of 2 GiB or more are not provided for.
class TOleStream : public vcl::TStream {
 public:
  explicit TOleStream(IStream* Stream);

  std::int32_t Read(void* Buffer, std::int32_t Count) override;
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  std::int32_t Seek32(std::int32_t Offset, std::uint16_t Origin) override;

 private:
  ComPtr<IStream> FStream;
};

}  // namespace OLEStreamClass
