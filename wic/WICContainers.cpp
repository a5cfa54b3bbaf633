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

// The codecs' raster formats that the format codes lack, by the names those
// files go by.
constexpr std::u16string_view OnlyWICExtensions[] = {
    u".heic", u".heif", u".hif", u".avif",                  // HEIF containers
    u".jxl",                                                 // JPEG XL
    u".dpx",  u".cin",  u".fits", u".fts", u".fit",         // film scans, astronomy
    u".miff", u".viff", u".xv",   u".dcm", u".cals", u".cal", u".xcf", u".dcx", u".pam",
    u".cur",  u".icb",  u".vda",  u".vst", u".otb",  u".mtv", u".hrz", u".pix",
};

}  // namespace

std::span<const std::u16string_view> WICOnlyExtensions() { return OnlyWICExtensions; }

std::u16string WICContainerName(REFGUID Container) {
  for (const auto& [container, name] : ContainerNames)
    if (IsEqualGUID(container, Container)) return std::u16string(name);
  return {};
}

}  // namespace WICImageLoader
