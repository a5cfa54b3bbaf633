// A read-only stream over a memory block that belongs to somebody else.
#pragma once

#include "vcl/Classes.h"

#include <cstdint>

namespace ReadMemoryStream {

// The block is borrowed: never copied, resized or freed. Every write raises
// "TReadMemoryStream does not support Write().".
class TReadMemoryStream : public vcl::TCustomMemoryStream {
 public:
  TReadMemoryStream(const void* Address, std::int64_t MemorySize);
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  std::int64_t Write64(const void* Buffer, std::int64_t Count) override;
};

}  // namespace ReadMemoryStream
