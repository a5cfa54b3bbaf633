#include "libraw/LibRawFunctions.h"

#include "vcl/SysUtils.h"

#include <algorithm>
#include <array>

namespace LibRawFunctions {

namespace {
// In the order in which they are tested.
constexpr std::array<std::u16string_view, 32> RAWExtensionList{
    u".3fr", u".arw", u".srf", u".sr2", u".bay", u".cap", u".cs1", u".crw", u".cr2", u".cr3", u".dcr",
    u".dcs", u".drf", u".k25", u".kdc", u".dng", u".erf", u".iiq", u".mef", u".mos", u".mrw", u".nef",
    u".nrw", u".orf", u".pef", u".ptx", u".raf", u".raw", u".rwl", u".rw2", u".srw", u".x3f",
};
}  // namespace

bool IsRAWFile(std::u16string_view FileName) {
  const auto extension = vcl::ExtractFileExt(FileName);
  if (extension.empty()) return false;
  // Full Unicode lower-casing: the Kelvin sign is a k, for instance.
  const auto lower = vcl::AnsiLowerCase(extension);
  return std::ranges::find(RAWExtensionList, std::u16string_view(lower)) != RAWExtensionList.end();
}

std::span<const std::u16string_view> RAWExtensions() { return RAWExtensionList; }

}  // namespace LibRawFunctions
