// Names of the imaging component's containers, for what only it reads (the
// format codes have none for HEIF, WebP through the imaging component, JPEG
// XL...). The one place where a container becomes words.
#pragma once

#include "win32/com.h"

#include <string>

namespace WICImageLoader {

// "HEIF", "JPEG XL", "WebP", "PNG"...; empty for a container the component
// has no identifier of its own for.
std::u16string WICContainerName(REFGUID Container);

}  // namespace WICImageLoader
