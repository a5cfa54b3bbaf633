/* Client binding of KorvaneLibrary: compile KorvaneLibraryDefs.c (C) or
 * KorvaneLibraryDefs.cpp (C++) into your program to bind the library at run
 * time. At start-up the library is loaded by file name and its nine exports
 * looked up (and the added ones, where it has them); KorvaneLibraryLoaded tells whether all were found, and only
 * then may the entry-point variables be called. In C++ everything lives in
 * namespace KorvaneLibraryDefs, apart from the exports of the same names. */
#ifndef KORVANE_LIBRARY_DEFS_H
#define KORVANE_LIBRARY_DEFS_H

#include <stdint.h>

#include "library/KorvaneLibraryTypes.h"
#include "win32/kernel.h"

#ifdef __cplusplus
namespace KorvaneLibraryDefs {
#endif

/* The library's file name; the system's library search locates it, never in
 * the current folder. */
#ifdef _WIN32
#define KORVANE_LIBRARY_FILE_NAME L"KorvaneLibrary.dll"
#else
#define KORVANE_LIBRARY_FILE_NAME u"libKorvaneLibrary.so.1"
#endif

typedef BOOL (*TKVN_ImageInfo)(LPCWSTR FileName, int32_t* ImageFormat, int32_t* Width, int32_t* Height,
                               int32_t* BitDepth);
typedef HBITMAP (*TKVN_LoadImage)(LPCWSTR FileName);
typedef HBITMAP (*TKVN_LoadImageEx)(LPCWSTR FileName, const TLoadOptionsEx* Options, TLoadResultEx* Result);
typedef HBITMAP (*TKVN_LoadImageFromMemory)(const void* Data, uint64_t Size);
typedef HBITMAP (*TKVN_LoadImageFromMemoryEx)(const void* Data, uint64_t Size, const TLoadOptionsEx* Options,
                                              TLoadResultEx* Result);
typedef HBITMAP (*TKVN_LoadImageFromStream)(IUnknown* Stream);
typedef HBITMAP (*TKVN_LoadImageFromStreamEx)(IUnknown* Stream, const TLoadOptionsEx* Options,
                                              TLoadResultEx* Result);
typedef BOOL (*TKVN_SaveImage)(LPCWSTR FileName, HBITMAP Bitmap, int32_t Format, int32_t Flags, int32_t Engine,
                               BOOL Save24Bit);
typedef BOOL (*TKVN_FILoadRescaleSave)(LPCWSTR SourceFileName, LPCWSTR DestFileName, int32_t Format, int32_t Flags,
                                       int32_t Width, int32_t Height, int32_t Filter, BOOL KeepAspectRatio,
                                       BOOL DontResizeSmaller, int32_t BitDepth);

/* The added exports, bound when the library has them (null otherwise: a
 * library without them still binds). */
typedef BOOL (*TKVN_ImageInfoEx)(LPCWSTR FileName, TImageInfoEx* Info);
typedef BOOL (*TKVN_ConvertImage)(const TConvertRequest* Request, TConvertResult* Result);
typedef BOOL (*TKVN_FormatCanWrite)(int32_t Format);

extern HMODULE KorvaneLibraryHandle;
extern BOOL KorvaneLibraryLoaded;

extern TKVN_ImageInfo KVN_ImageInfo;
extern TKVN_LoadImage KVN_LoadImage;
extern TKVN_LoadImageEx KVN_LoadImageEx;
extern TKVN_LoadImageFromMemory KVN_LoadImageFromMemory;
extern TKVN_LoadImageFromMemoryEx KVN_LoadImageFromMemoryEx;
extern TKVN_LoadImageFromStream KVN_LoadImageFromStream;
extern TKVN_LoadImageFromStreamEx KVN_LoadImageFromStreamEx;
extern TKVN_SaveImage KVN_SaveImage;
extern TKVN_FILoadRescaleSave KVN_FILoadRescaleSave;
extern TKVN_ImageInfoEx KVN_ImageInfoEx;
extern TKVN_ConvertImage KVN_ConvertImage;
extern TKVN_FormatCanWrite KVN_FormatCanWrite;

/* Loads the library (by default KORVANE_LIBRARY_FILE_NAME) and binds the
 * nine entry points; TRUE when all were bound. A library lacking any of them
 * is freed again at once. */
BOOL LoadKorvaneLibrary(void);
BOOL LoadKorvaneLibraryFrom(LPCWSTR FileName);
/* Frees the library; TRUE when it was freed. The entry-point variables keep
 * their values: KorvaneLibraryLoaded alone says whether they may be called. */
BOOL UnloadKorvaneLibrary(void);

#ifdef __cplusplus
}  // namespace KorvaneLibraryDefs
#endif

#endif /* KORVANE_LIBRARY_DEFS_H */
