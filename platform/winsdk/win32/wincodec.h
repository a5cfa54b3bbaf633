// The Windows Imaging Component from the SDK.
#pragma once

#include "win32/com.h"

#include <wincodec.h>

// The JPEG XL container, which the SDK declares from Windows 11 on and
// mingw-w64's headers do not yet: the same GUID.
#ifdef __cplusplus
inline constexpr GUID GUID_ContainerFormatJpegXL = {
    0xFEC14E3F, 0x427A, 0x4736, {0xAA, 0xE6, 0x27, 0xED, 0x84, 0xF6, 0x93, 0x22}};
#endif
