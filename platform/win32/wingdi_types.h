/* GDI's device-independent bitmap records, with Windows field widths. The
 * FreeImage declarations share these. Usable from C and C++. */
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#ifndef KORVANE_WIN32_WINGDI_TYPES_H
#define KORVANE_WIN32_WINGDI_TYPES_H

#include "win32/wintypes.h"

#pragma pack(push, 1)
/* Stored blue first, so a little-endian DWORD read of one entry gives 0xrrRRGGBB, with rgbReserved
   on top. */
typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  /* Positive means rows run bottom-up, negative top-down, so take the magnitude before sizing
     buffers. */
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  /* First entry of a variable-length table: 256 colours need 40 + 256 * 4 = 1064 bytes, not
     sizeof(BITMAPINFO). */
  RGBQUAD bmiColors[1];
} BITMAPINFO;

#define BI_RGB 0u
#define BI_BITFIELDS 3u

#ifdef __cplusplus
/* Stops the build if a field width drifts, such as LONG becoming 8 bytes on 64-bit Linux. */
static_assert(sizeof(RGBQUAD) == 4 && sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPINFO) == 44, "GDI layouts");
#else
_Static_assert(sizeof(RGBQUAD) == 4 && sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPINFO) == 44, "GDI layouts");
#endif

#endif /* KORVANE_WIN32_WINGDI_TYPES_H */
