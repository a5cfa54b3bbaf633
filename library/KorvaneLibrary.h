/* KorvaneLibrary: the nine exported functions and the two boundary records.
 * Usable from C and C++. Strings are null-terminated UTF-16; Booleans are
 * 32-bit (any non-zero value is true; -1 is returned for success, 0 for
 * failure). A returned HBITMAP belongs to the caller, who deletes it with
 * DeleteObject; 0 means no image. */
#ifndef KORVANE_LIBRARY_H
#define KORVANE_LIBRARY_H

#include <stdint.h>

#include "win32/com.h"
#include "win32/gdi.h"

#if defined(KORVANE_LIBRARY_BUILD)
#define KVN_API __attribute__((visibility("default")))
#else
#define KVN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Load options; every field is taken from the caller. The core's defaults
 * are 7, 0, 0, 1, 1, 5, 0, 1, 0. */
typedef struct TLoadOptionsEx {
  int32_t Loaders;             /* 1 LibRaw, 2 FreeImage, 4 WIC; other bits ignored */
  int32_t LoadWidth;           /* target size; both non-zero to rescale */
  int32_t LoadHeight;
  int32_t KeepAspectRatio;     /* Boolean */
  int32_t DontResizeSmaller;   /* Boolean */
  int32_t Resampler;           /* FREE_IMAGE_FILTER: 0 box .. 5 Lanczos3 */
  int32_t JPEGReducedMaxWidth; /* JPEG size hint, 0 for none */
  int32_t RAWUseCWB;           /* Boolean */
  int32_t RAWHalfSize;         /* Boolean */
} TLoadOptionsEx;

/* What a load found; written by the extended loads on success and failure
 * alike, to be relied on only when a bitmap was returned. */
typedef struct TLoadResultEx {
  int32_t OriginalWidth;
  int32_t OriginalHeight;
  int32_t OriginalBitDepth; /* 0 when the back end reports none */
  int32_t ImageFormat;      /* FREE_IMAGE_FORMAT code, -1 unknown */
  int32_t LoaderUsed;       /* 1 LibRaw, 2 FreeImage, 4 WIC */
} TLoadResultEx;

#ifdef __cplusplus
static_assert(sizeof(TLoadOptionsEx) == 36, "TLoadOptionsEx is 36 bytes");
static_assert(sizeof(TLoadResultEx) == 20, "TLoadResultEx is 20 bytes");
#else
_Static_assert(sizeof(TLoadOptionsEx) == 36, "TLoadOptionsEx is 36 bytes");
_Static_assert(sizeof(TLoadResultEx) == 20, "TLoadResultEx is 20 bytes");
#endif

/* In C the client binding (KorvaneLibraryDefs.h) declares entry-point
 * variables of these very names in place of the functions; C++ keeps them
 * apart in the binding's namespace. */
#if defined(__cplusplus) || !defined(KORVANE_LIBRARY_DEFS_H)

/* Loads: a file, a memory block (read in place for the whole call) or a COM
 * object offering IStream (its reference count is the same afterwards). */
KVN_API HBITMAP KVN_LoadImage(LPCWSTR FileName);
KVN_API HBITMAP KVN_LoadImageEx(LPCWSTR FileName, const TLoadOptionsEx* Options, TLoadResultEx* Result);
KVN_API HBITMAP KVN_LoadImageFromMemory(const void* Data, uint64_t Size);
KVN_API HBITMAP KVN_LoadImageFromMemoryEx(const void* Data, uint64_t Size, const TLoadOptionsEx* Options,
                                          TLoadResultEx* Result);
KVN_API HBITMAP KVN_LoadImageFromStream(IUnknown* Stream);
KVN_API HBITMAP KVN_LoadImageFromStreamEx(IUnknown* Stream, const TLoadOptionsEx* Options, TLoadResultEx* Result);

/* Format code, size and bit depth of a file without decoding its pixels. */
KVN_API BOOL KVN_ImageInfo(LPCWSTR FileName, int32_t* ImageFormat, int32_t* Width, int32_t* Height,
                           int32_t* BitDepth);
/* Saves the caller's bitmap (which stays the caller's). Engine 2 writes
 * through the imaging component, any other value through FreeImage. */
KVN_API BOOL KVN_SaveImage(LPCWSTR FileName, HBITMAP Bitmap, int32_t Format, int32_t Flags, int32_t Engine,
                           BOOL Save24Bit);
/* Converts one file into another inside FreeImage: decode, adapt the depth
 * (24, 32, or anything else for none), fit to a size (0 for none), encode. */
KVN_API BOOL KVN_FILoadRescaleSave(LPCWSTR SourceFileName, LPCWSTR DestFileName, int32_t Format, int32_t Flags,
                                   int32_t Width, int32_t Height, int32_t Filter, BOOL KeepAspectRatio,
                                   BOOL DontResizeSmaller, int32_t BitDepth);

#endif /* the exported functions */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_LIBRARY_H */
