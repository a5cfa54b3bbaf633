// Names of the imaging component's containers, for what only it reads (the
// format codes have none for HEIF, WebP through the imaging component, JPEG
// XL...). The one place where a container becomes words.
#pragma once

#include "win32/com.h"

#include <span>
#include <string>
#include <string_view>

namespace WICImageLoader {

// "HEIF", "JPEG XL", "WebP", "PNG"...; empty for a container the component
// has no identifier of its own for.
std::u16string WICContainerName(REFGUID Container);

// The file-name extensions, lower-case with their dot (".heic"), of the
// pictures that only the imaging component reads, those without a format
// code: HEIF and AVIF, JPEG XL, and the rarer raster formats its codecs
// decode (DPX, FITS, XCF...). For file pickers that offer every picture the
// load chain takes.
std::span<const std::u16string_view> WICOnlyExtensions();

}  // namespace WICImageLoader
