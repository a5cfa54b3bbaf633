// KVN_LoadImageFromStreamEx on a memory IStream over the input, positioned at
// its start or further in; the stream's references are the caller's again
// afterwards.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
  if (stream == nullptr) return 0;
  if (size % 5 == 4) {
    LARGE_INTEGER move;
    move.QuadPart = static_cast<LONGLONG>(size / 3);
    stream->Seek(move, STREAM_SEEK_SET, nullptr);
  }
  stream->AddRef();
  const ULONG before = stream->Release();
  const TLoadOptionsEx options = fuzz_support::OptionsFor(size);
  TLoadResultEx result{};
  const HBITMAP bitmap = size % 2 == 0 ? KVN_LoadImageFromStreamEx(stream, &options, &result)
                                       : KVN_LoadImageFromStream(stream);
  stream->AddRef();
  if (stream->Release() != before) __builtin_trap();
  stream->Release();
  fuzz_support::CheckAndDelete(bitmap);
  return 0;
}
