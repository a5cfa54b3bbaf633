#include "wic/WICContainers.h"

#include "win32/wincodec.h"

#include <string_view>

namespace WICImageLoader {

namespace {

struct TContainerName {
  const GUID& Container;
  std::u16string_view Name;
};

// An AVIF file is a HEIF container: the component names it so.
const TContainerName ContainerNames[] = {
    {GUID_ContainerFormatBmp, u"BMP"},      {GUID_ContainerFormatPng, u"PNG"},   {GUID_ContainerFormatIco, u"ICO"},
    {GUID_ContainerFormatJpeg, u"JPEG"},    {GUID_ContainerFormatTiff, u"TIFF"}, {GUID_ContainerFormatGif, u"GIF"},
    {GUID_ContainerFormatWmp, u"JPEG XR"},  {GUID_ContainerFormatDds, u"DDS"},   {GUID_ContainerFormatAdng, u"DNG"},
    {GUID_ContainerFormatHeif, u"HEIF"},    {GUID_ContainerFormatWebp, u"WebP"}, {GUID_ContainerFormatRaw, u"RAW"},
    {GUID_ContainerFormatJpegXL, u"JPEG XL"},
};

}  // namespace

std::u16string WICContainerName(REFGUID Container) {
  for (const auto& [container, name] : ContainerNames)
    if (IsEqualGUID(container, Container)) return std::u16string(name);
  return {};
}

}  // namespace WICImageLoader
