/* KorvaneLibrary: the nine exported functions and their two boundary
 * records, plus three added ones (KVN_ImageInfoEx, KVN_ConvertImage,
 * KVN_FormatCanWrite) with records that carry their own size.
 * Usable from C and C++. Strings are null-terminated UTF-16; Booleans are
 * 32-bit (any non-zero value is true; -1 is returned for success, 0 for
 * failure). A returned HBITMAP belongs to the caller, who deletes it with
 * DeleteObject; 0 means no image. */
#ifndef KORVANE_LIBRARY_H
#define KORVANE_LIBRARY_H

#include "library/KorvaneLibraryTypes.h"

/* The nine functions and the three added ones are the library's only exports. */
#if defined(_WIN32)
#if defined(KORVANE_LIBRARY_BUILD)
#define KVN_API __declspec(dllexport)
#else
#define KVN_API __declspec(dllimport)
#endif
#elif defined(KORVANE_LIBRARY_BUILD)
#define KVN_API __attribute__((visibility("default")))
#else
#define KVN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Loads: a file, a memory block (read in place for the whole call) or a COM
 * object offering IStream (its reference count is the same afterwards). A
 * file name that is a folder, FIFO, device or socket fails at once. */
KVN_API HBITMAP KVN_LoadImage(LPCWSTR FileName);
KVN_API HBITMAP KVN_LoadImageEx(LPCWSTR FileName, const TLoadOptionsEx* Options, TLoadResultEx* Result);
KVN_API HBITMAP KVN_LoadImageFromMemory(const void* Data, uint64_t Size);
KVN_API HBITMAP KVN_LoadImageFromMemoryEx(const void* Data, uint64_t Size, const TLoadOptionsEx* Options,
                                          TLoadResultEx* Result);
KVN_API HBITMAP KVN_LoadImageFromStream(IUnknown* Stream);
KVN_API HBITMAP KVN_LoadImageFromStreamEx(IUnknown* Stream, const TLoadOptionsEx* Options, TLoadResultEx* Result);

/* Format code, size and bit depth of a file without decoding its pixels; a
 * name that is no regular file fails at once. */
KVN_API BOOL KVN_ImageInfo(LPCWSTR FileName, int32_t* ImageFormat, int32_t* Width, int32_t* Height,
                           int32_t* BitDepth);
/* The two writers below succeed only when the whole file is stored; on
 * failure (a full disk included) an existing file is left as it was. A
 * replaced file keeps its mode, owner, symbolic link and hard links.
 *
 * Saves the caller's bitmap (which stays the caller's). Engine 2 writes
 * through the imaging component, any other value through FreeImage. */
KVN_API BOOL KVN_SaveImage(LPCWSTR FileName, HBITMAP Bitmap, int32_t Format, int32_t Flags, int32_t Engine,
                           BOOL Save24Bit);
/* Converts one file into another inside FreeImage: decode, adapt the depth
 * (24, 32, or anything else for none), fit to a size (0 for none), encode. */
KVN_API BOOL KVN_FILoadRescaleSave(LPCWSTR SourceFileName, LPCWSTR DestFileName, int32_t Format, int32_t Flags,
                                   int32_t Width, int32_t Height, int32_t Filter, BOOL KeepAspectRatio,
                                   BOOL DontResizeSmaller, int32_t BitDepth);

/* Added exports. */

/* KVN_ImageInfo's answer (same values, rules and back-end order; no pixels
 * decoded) plus orientation, colour profile, pages and, for camera RAW,
 * make, model and sensor depth. Info->Size must be at least
 * sizeof(TImageInfoEx); the record is written whatever the outcome. */
KVN_API BOOL KVN_ImageInfoEx(LPCWSTR FileName, TImageInfoEx* Info);
/* One file into another in one call, as thumbnails and conversions need it:
 * decoded by the first back end that reads it (a camera RAW file from its
 * largest embedded preview that fills the box, unless told otherwise),
 * turned by its EXIF orientation, fitted into the box (the picture as
 * shown), put over the background where the format has no alpha, brought
 * to a depth the format's encoder takes, and written as the save functions
 * write. Both records' Size must be at least their sizeof; Result is
 * written on success. */
KVN_API BOOL KVN_ConvertImage(const TConvertRequest* Request, TConvertResult* Result);
/* Whether KVN_ConvertImage can write the format for an ordinary picture. */
KVN_API BOOL KVN_FormatCanWrite(int32_t Format);

/* On Linux, a program linked with the library that defines
 *     const int KorvaneStartWorkerAtLoad = 1;   (extern "C" in C++)
 * has its first decoding worker started while the library loads, so that
 * the worker's start overlaps the program's own: for short-lived programs
 * whose every run decodes. The worker has the program's environment as it
 * was at that moment; when the KORVANE_DECODE_MEMORY read at the first call
 * differs from it, the worker is ended unused. */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_LIBRARY_H */
