// KVN_LoadImageFromMemoryEx on the input, read in place, through every mix of
// back ends.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TLoadOptionsEx options = fuzz_support::OptionsFor(size);
  TLoadResultEx result{};
  fuzz_support::CheckAndDelete(KVN_LoadImageFromMemoryEx(data, size, &options, &result));
  return 0;
}
