/* A small C client of the installed package: loads an image, reads its size
 * from the bitmap, deletes the bitmap and prints the size as WIDTHxHEIGHT.
 * Built with KORVANE_CLIENT_BINDING it calls the same names through the
 * client binding, which binds the library at run time. */
#include <stdio.h>

#ifdef KORVANE_CLIENT_BINDING
#include "library/KorvaneLibraryDefs.h"
#else
#include "library/KorvaneLibrary.h"
#endif
#include "win32/gdi.h"
#include "win32/kernel.h"

int main(int argc, char** argv) {
  WCHAR name[4096];
  HBITMAP bitmap;
  BITMAP info;

  if (argc != 2) {
    fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
#ifdef KORVANE_CLIENT_BINDING
  if (!KorvaneLibraryLoaded) {
    fprintf(stderr, "%s: the library could not be bound\n", argv[0]);
    return 1;
  }
#endif
  /* The library takes UTF-16 file names. */
  if (MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, (int)(sizeof name / sizeof name[0])) == 0) {
    fprintf(stderr, "%s: file name too long\n", argv[0]);
    return 2;
  }
  bitmap = KVN_LoadImage(name);
  if (bitmap == 0) {
    fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[1]);
    return 1;
  }
  if (GetObjectW(bitmap, (int)sizeof info, &info) == 0) {
    fprintf(stderr, "%s: not a bitmap\n", argv[0]);
    DeleteObject(bitmap);
    return 1;
  }
  printf("%dx%d\n", (int)info.bmWidth, (int)info.bmHeight);
  return DeleteObject(bitmap) ? 0 : 1;
}
