/* A small C client of the installed package: loads each image named, reads
 * its size from the bitmap and its pixels back with GetDIBits (as 32-bit
 * top-down rows), deletes the bitmap and prints the size as WIDTHxHEIGHT, one
 * line per image. A picture whose pixels are all alike (nothing decoded)
 * fails. Built with KORVANE_CLIENT_BINDING it calls the same names through
 * the client binding, which binds the library at run time. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef KORVANE_CLIENT_BINDING
#include "library/KorvaneLibraryDefs.h"
#else
#include "library/KorvaneLibrary.h"
#endif
#include "win32/gdi.h"
#include "win32/kernel.h"

/* Reads the bitmap's pixels back; 0 when GetDIBits gave every row and the
 * pixels are not all alike. */
static int ReadPixels(HBITMAP bitmap, const BITMAP* info) {
  BITMAPINFO format;
  size_t count = (size_t)info->bmWidth * (size_t)info->bmHeight, i;
  DWORD* pixels;
  HDC screen;
  int rows, alike = 1;

  memset(&format, 0, sizeof format);
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = info->bmWidth;
  format.bmiHeader.biHeight = -info->bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  pixels = (DWORD*)malloc(count * sizeof *pixels);
  if (pixels == NULL) return 1;
  screen = GetDC(NULL);
  rows = GetDIBits(screen, bitmap, 0, (UINT)info->bmHeight, pixels, &format, DIB_RGB_COLORS);
  ReleaseDC(NULL, screen);
  for (i = 1; i < count && alike; ++i) alike = pixels[i] == pixels[0];
  free(pixels);
  return rows == info->bmHeight && !alike ? 0 : 1;
}

int main(int argc, char** argv) {
  WCHAR name[4096];
  HBITMAP bitmap;
  BITMAP info;
  int i;

  if (argc < 2) {
    fprintf(stderr, "usage: %s IMAGE...\n", argv[0]);
    return 2;
  }
#ifdef KORVANE_CLIENT_BINDING
  if (!KorvaneLibraryLoaded) {
    fprintf(stderr, "%s: the library could not be bound\n", argv[0]);
    return 1;
  }
#endif
  for (i = 1; i < argc; ++i) {
    /* The library takes UTF-16 file names. */
    if (MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, name, (int)(sizeof name / sizeof name[0])) == 0) {
      fprintf(stderr, "%s: file name too long\n", argv[0]);
      return 2;
    }
    bitmap = KVN_LoadImage(name);
    if (bitmap == 0) {
      fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[i]);
      return 1;
    }
    if (GetObjectW(bitmap, (int)sizeof info, &info) == 0) {
      fprintf(stderr, "%s: not a bitmap\n", argv[0]);
      DeleteObject(bitmap);
      return 1;
    }
    if (ReadPixels(bitmap, &info) != 0) {
      fprintf(stderr, "%s: the pixels of %s could not be read back\n", argv[0], argv[i]);
      DeleteObject(bitmap);
      return 1;
    }
    printf("%dx%d\n", (int)info.bmWidth, (int)info.bmHeight);
    if (!DeleteObject(bitmap)) return 1;
  }
  return 0;
}
