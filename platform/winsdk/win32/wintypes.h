/* On Windows the Win32 pieces are the system's own: the SDK's headers and
 * libraries (kernel32, user32, gdi32, ole32, windowscodecs, shlwapi). These
 * headers stand where the Linux stand-in's stand, under the same names, and
 * bring in the SDK's declarations. Usable from C and C++. */
#ifndef KORVANE_WINSDK_WINTYPES_H
#define KORVANE_WINSDK_WINTYPES_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

/* No system macro may rename our functions: windows.h makes LoadImage
 * LoadImageW or LoadImageA, which the loader core's LoadImage would silently
 * become. */
#undef LoadImage

#endif /* KORVANE_WINSDK_WINTYPES_H */
