#include "streams/ReadMemoryStream.h"

#include <string>

namespace ReadMemoryStream {

namespace {
[[noreturn]] void RaiseWriteNotSupported() {
  throw vcl::EWriteError(std::string("TReadMemoryStream") + " does not support Write().");
}
}  // namespace

TReadMemoryStream::TReadMemoryStream(const void* Address, std::int64_t MemorySize) {
  // The block is only ever read; the base class keeps a plain pointer.
  SetPointer(const_cast<void*>(Address), MemorySize);
}

std::int32_t TReadMemoryStream::Write(const void*, std::int32_t) { RaiseWriteNotSupported(); }

std::int64_t TReadMemoryStream::Write64(const void*, std::int64_t) { RaiseWriteNotSupported(); }

}  // namespace ReadMemoryStream
