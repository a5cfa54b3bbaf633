/* KorvaneLibrary's boundary records, shared by the exports' header and the
 * client binding. Usable from C and C++. */
#ifndef KORVANE_LIBRARY_TYPES_H
#define KORVANE_LIBRARY_TYPES_H

#include <stdint.h>

#include "library/KorvaneFormats.h"
#include "win32/com.h"
#include "win32/gdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Load options; every field is taken from the caller. The core's defaults
 * are 7, 0, 0, 1, 1, 5, 0, 1, 0. */
typedef struct TLoadOptionsEx {
  int32_t Loaders;             /* KVN_LOADER_ bits: 1 LibRaw, 2 FreeImage, 4 WIC; other bits ignored */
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

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_LIBRARY_TYPES_H */
