// The GDI subset the system and its clients use, with Win32 names and
// semantics: device-independent bitmaps (DIB sections), device-dependent
// bitmaps in the screen's format (32 bpp true colour), and one process-wide
// handle table. An unknown or deleted handle makes every call fail as GDI
// does; it never crashes. A positive DIB height means bottom-up rows.
// Usable from C and C++.
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#ifndef KORVANE_WIN32_GDI_H
#define KORVANE_WIN32_GDI_H

#include "win32/wingdi_types.h"
#include "win32/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct HBITMAP__;
struct HDC__;
struct HWND__;
typedef struct HBITMAP__* HBITMAP;
typedef struct HDC__* HDC;
typedef struct HWND__* HWND;
typedef void* HANDLE;
typedef void* HGDIOBJ;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;  // the pixels of a DIB section; null for a device-dependent bitmap
} BITMAP;

typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION;

#define CBM_INIT 0x04u
#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u

// Device context of the screen (hWnd 0); the screen is 32 bpp true colour.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);

// A DIB section: 1, 4 and 8 bpp with a colour table, 16, 24 and 32 bpp.
// *ppvBits receives the pixel memory (rows padded to 4 bytes).
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset);
// A device-dependent bitmap; 1 bpp gives a monochrome bitmap, other depths a
// bitmap in the screen's format. lpBits, when given, holds rows top-down
// padded to 2 bytes, in nBitCount's layout.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// A device-dependent bitmap in the screen's format, initialised (CBM_INIT)
// from a 1/4/8/16/24/32-bit DIB and its colour table.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                       const BITMAPINFO* pbmi, UINT iUsage);
// Fills a BITMAP (or, for a DIB section and a big enough buffer, a
// DIBSECTION); returns the bytes written, 0 on failure.
int GetObjectW(HANDLE h, int c, LPVOID pv);
// Copies rows of a bitmap into a DIB of the layout lpbmi describes (with
// lpvBits null: fills in the header only). Returns the lines copied, 0 on
// failure.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi, UINT usage);
// Copies rows from a DIB into a bitmap. Returns the lines copied.
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse);
BOOL DeleteObject(HGDIOBJ ho);

// How many GDI objects the process holds (GR_GDIOBJECTS).
#define GR_GDIOBJECTS 0u
HANDLE GetCurrentProcess(void);
DWORD GetGuiResources(HANDLE hProcess, DWORD uiFlags);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KORVANE_WIN32_GDI_H */
