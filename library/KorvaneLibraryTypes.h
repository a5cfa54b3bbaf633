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

/* The records of the added exports begin with their own size in bytes, set
 * by the caller (sizeof), so that later versions may append fields: the
 * library takes any record at least as large as the one it knows and writes
 * only the fields it knows. Text fields are UTF-16, always terminated, cut
 * where they are full (never inside a surrogate pair). */

/* What KVN_ImageInfoEx reports. */
typedef struct TImageInfoEx {
  uint32_t Size;          /* sizeof(TImageInfoEx), set by the caller */
  int32_t ImageFormat;    /* as KVN_ImageInfo: format code, -1 unknown */
  int32_t Width;
  int32_t Height;
  int32_t BitDepth;       /* 0 when the decoder gives none (camera RAW) */
  int32_t Orientation;    /* EXIF orientation 1..8; 0 when the file records none */
  int32_t Pages;          /* pages or frames; 1 for a single picture */
  BOOL HasICCProfile;     /* -1 when the file carries a colour profile, else 0 */
  int32_t RawBitDepth;    /* camera RAW: bits per sample of the sensor data; else 0 */
  WCHAR ICCDescription[128]; /* the profile's description; empty when none */
  WCHAR CameraMake[64];      /* camera RAW: as LibRaw reports them; else empty */
  WCHAR CameraModel[64];
} TImageInfoEx;

/* KVN_ConvertImage's flag bits. */
#define KVN_CONVERT_NO_ROTATE 1     /* keep the stored orientation (default: follow EXIF) */
#define KVN_CONVERT_NO_PREVIEW 2    /* camera RAW: always the sensor data */
#define KVN_CONVERT_KEEP_METADATA 4 /* carry the ICC profile and EXIF (orientation reset to 1) */
#define KVN_CONVERT_ONLY_SHRINK 8   /* never enlarge a picture smaller than the box */

/* What KVN_ConvertImage is asked to do. */
typedef struct TConvertRequest {
  uint32_t Size;           /* sizeof(TConvertRequest), set by the caller */
  LPCWSTR SourceFileName;
  LPCWSTR DestFileName;
  int32_t Format;          /* format code to write */
  int32_t SaveFlags;       /* FreeImage's save flags for it (quality, compression) */
  int32_t Width;           /* box for the picture as shown; 0 in either for none */
  int32_t Height;
  int32_t Filter;          /* FREE_IMAGE_FILTER: 0 box .. 5 Lanczos3 */
  int32_t Loaders;         /* KVN_LOADER_ bits; 0 for all */
  int32_t Flags;           /* KVN_CONVERT_ bits */
  int32_t Background;      /* COLORREF (0x00BBGGRR) under alpha for formats without it; -1 none */
} TConvertRequest;

/* What KVN_ConvertImage found and made; written on success. */
typedef struct TConvertResult {
  uint32_t Size;           /* sizeof(TConvertResult), set by the caller */
  int32_t OriginalWidth;   /* the source as stored */
  int32_t OriginalHeight;
  int32_t ImageFormat;     /* the source's format code; -1 when only the imaging component knew it */
  int32_t LoaderUsed;      /* 1 LibRaw, 2 FreeImage, 4 imaging component */
  BOOL PreviewUsed;        /* -1 when a camera's embedded preview was used */
  int32_t OutputWidth;
  int32_t OutputHeight;
} TConvertResult;

#ifdef __cplusplus
static_assert(sizeof(TLoadOptionsEx) == 36, "TLoadOptionsEx is 36 bytes");
static_assert(sizeof(TLoadResultEx) == 20, "TLoadResultEx is 20 bytes");
#else
_Static_assert(sizeof(TLoadOptionsEx) == 36, "TLoadOptionsEx is 36 bytes");
_Static_assert(sizeof(TLoadResultEx) == 20, "TLoadResultEx is 20 bytes");
#endif
#ifdef __cplusplus
static_assert(sizeof(TImageInfoEx) == 548, "TImageInfoEx is 548 bytes");
static_assert(sizeof(TConvertRequest) == 56, "TConvertRequest is 56 bytes");
static_assert(sizeof(TConvertResult) == 32, "TConvertResult is 32 bytes");
#else
_Static_assert(sizeof(TImageInfoEx) == 548, "TImageInfoEx is 548 bytes");
_Static_assert(sizeof(TConvertRequest) == 56, "TConvertRequest is 56 bytes");
_Static_assert(sizeof(TConvertResult) == 32, "TConvertResult is 32 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_LIBRARY_TYPES_H */
