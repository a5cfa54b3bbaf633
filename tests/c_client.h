/* A client of the library written in C: loads through the exports, reads the
 * returned bitmaps back through GDI and deletes them, hands in COM streams.
 * The C++ tests check what it reports. */
#ifndef KORVANE_TEST_C_CLIENT_H
#define KORVANE_TEST_C_CLIENT_H

#include "library/KorvaneLibrary.h"
#include "win32/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ClientBitmap {
  int valid;           /* GetObjectW described it */
  LONG width, height;  /* from GetObjectW */
  WORD bitsPixel;
  uint32_t checksum;   /* over its pixels read back at 32 bpp, top-down */
  int allOpaque;       /* every fourth byte 255 */
  int deleted;         /* DeleteObject succeeded */
} ClientBitmap;

/* Describes the bitmap and deletes it; a null handle gives valid 0. */
void client_read_and_delete(HBITMAP bitmap, ClientBitmap* out);

/* Loads a file named in UTF-8: KVN_LoadImage when options is null,
 * KVN_LoadImageEx otherwise. */
HBITMAP client_load_file(const char* utf8Name, const TLoadOptionsEx* options, TLoadResultEx* result);
/* KVN_LoadImageFromMemory(Ex) on the block. */
HBITMAP client_load_memory(const void* data, uint64_t size, const TLoadOptionsEx* options, TLoadResultEx* result);
/* Copies the block into a memory IStream, positions it at `position`, and
 * loads through KVN_LoadImageFromStream(Ex); reports the stream's reference
 * count before and after the call. */
HBITMAP client_load_stream(const void* data, UINT size, ULONG position, const TLoadOptionsEx* options,
                           TLoadResultEx* result, ULONG* refsBefore, ULONG* refsAfter);

#ifdef __cplusplus
}
#endif

#endif
