/*
 * Drives the exports from plain C, where COM methods are called through lpVtbl with the object
 * passed by hand. Each load function takes the plain export when options is null, leaving result
 * untouched, and the Ex export otherwise. The bitmap it returns belongs to the caller, and
 * client_read_and_delete measures and then destroys it.
 */
#include "c_client.h"

#include <stdlib.h>
#include <string.h>

/* IUnknown has no query for its count, so this adds a reference and returns what Release reports:
   from 1, AddRef makes 2 and Release answers 1. */
static ULONG reference_count(IUnknown* object) {
  object->lpVtbl->AddRef(object);
  return object->lpVtbl->Release(object);
}

void client_read_and_delete(HBITMAP bitmap, ClientBitmap* out) {
  BITMAP description;
  /* Cleared before any early exit, so a null bitmap or a failed step leaves zeros. */
  memset(out, 0, sizeof *out);
  if (bitmap == 0) return;
  if (GetObjectW(bitmap, (int)sizeof description, &description) != 0) {
    out->valid = 1;
    out->width = description.bmWidth;
    out->height = description.bmHeight;
    out->bitsPixel = description.bmBitsPixel;
    {
      BITMAPINFO info;
      size_t count = (size_t)description.bmWidth * (size_t)description.bmHeight;
      uint8_t* pixels = (uint8_t*)malloc(count * 4);
      HDC dc = GetDC(0);
      memset(&info, 0, sizeof info);
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = description.bmWidth;
      /* A negative height asks GDI for rows from the top; a positive one would give them bottom
         first and change the checksum. */
      info.bmiHeader.biHeight = -description.bmHeight;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      /* If the allocation or the read falls short, valid stays 1 while checksum and allOpaque stay
         0. */
      if (pixels != NULL &&
          GetDIBits(dc, bitmap, 0, (UINT)description.bmHeight, pixels, &info, DIB_RGB_COLORS) == description.bmHeight) {
        size_t i;
        /* 32-bit FNV-1a: each byte is XORed in, then multiplied modulo 2^32, so byte order
           matters. */
        uint32_t sum = 2166136261u;
        out->allOpaque = 1;
        for (i = 0; i < count * 4; ++i) sum = (sum ^ pixels[i]) * 16777619u;
        for (i = 0; i < count; ++i)
          if (pixels[i * 4 + 3] != 255) out->allOpaque = 0;
        out->checksum = sum;
      }
      ReleaseDC(0, dc);
      free(pixels);
    }
  }
  out->deleted = DeleteObject(bitmap) != 0;
}

HBITMAP client_load_file(const char* utf8Name, const TLoadOptionsEx* options, TLoadResultEx* result) {
  WCHAR name[4096];
  /* Length -1 converts the terminator too; a name needing more than 4096 units with it fails and
     gives a null bitmap. */
  if (MultiByteToWideChar(CP_UTF8, 0, utf8Name, -1, name, 4096) == 0) return 0;
  return options == NULL ? KVN_LoadImage(name) : KVN_LoadImageEx(name, options, result);
}

HBITMAP client_load_memory(const void* data, uint64_t size, const TLoadOptionsEx* options, TLoadResultEx* result) {
  return options == NULL ? KVN_LoadImageFromMemory(data, size)
                         : KVN_LoadImageFromMemoryEx(data, size, options, result);
}

HBITMAP client_load_stream(const void* data, UINT size, ULONG position, const TLoadOptionsEx* options,
                           TLoadResultEx* result, ULONG* refsBefore, ULONG* refsAfter) {
  HBITMAP bitmap;
  LARGE_INTEGER offset;
  IStream* stream = SHCreateMemStream((const BYTE*)data, size);
  if (stream == NULL) return 0;
  offset.QuadPart = position;
  stream->lpVtbl->Seek(stream, offset, STREAM_SEEK_SET, NULL);
  *refsBefore = reference_count((IUnknown*)stream);
  bitmap = options == NULL ? KVN_LoadImageFromStream((IUnknown*)stream)
                           : KVN_LoadImageFromStreamEx((IUnknown*)stream, options, result);
  *refsAfter = reference_count((IUnknown*)stream);
  /* Released only after the second count, so both counts include this function's own reference and
     are equal if the load kept none. */
  stream->lpVtbl->Release(stream);
  return bitmap;
}
