/*
 * Forwards signed 32-bit stream calls to the held IStream and narrows its unsigned counts and
 * 64-bit positions for the caller.
 */
#include "streams/OLEStreamClass.h"

namespace OLEStreamClass {

TOleStream::TOleStream(IStream* Stream) : FStream(Stream) {}

std::int32_t TOleStream::Read(void* Buffer, std::int32_t Count) {
  ULONG read = 0;
  // A negative Count must stop here: cast to ULONG, -1 would ask for 4294967295 bytes.
  if (FStream && Count >= 0) FStream->Read(Buffer, static_cast<ULONG>(Count), &read);
  return static_cast<std::int32_t>(read);
}

std::int32_t TOleStream::Write(const void* Buffer, std::int32_t Count) {
  ULONG written = 0;
  if (FStream && Count >= 0) FStream->Write(Buffer, static_cast<ULONG>(Count), &written);
  return static_cast<std::int32_t>(written);
}

std::int32_t TOleStream::Seek32(std::int32_t Offset, std::uint16_t Origin) {
  LARGE_INTEGER move;
  move.QuadPart = Offset;  // widened with its sign
  ULARGE_INTEGER position;
  // Zeroed first so that a null stream gives 0.
  position.QuadPart = 0;
  if (FStream) FStream->Seek(move, Origin, &position);
  // The low 32 bits of the new position.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(position.QuadPart));
}

}  // namespace OLEStreamClass
