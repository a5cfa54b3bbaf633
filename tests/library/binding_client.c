/* A C program that binds the library at run time through the client binding
 * module and loads the file named on its command line. Exit status 0 when the
 * library was bound and the picture loaded. */
#include <stdio.h>

#include "library/KorvaneLibraryDefs.h"

int main(int argc, char** argv) {
  WCHAR name[4096];
  HBITMAP bitmap;
  BITMAP description;
  if (argc != 2 || !KorvaneLibraryLoaded) return 2;
  if (MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, 4096) == 0) return 3;
  bitmap = KVN_LoadImage(name);
  if (bitmap == 0) return 4;
  if (GetObjectW(bitmap, (int)sizeof description, &description) == 0) return 5;
  printf("%d x %d\n", (int)description.bmWidth, (int)description.bmHeight);
  DeleteObject(bitmap);
  return UnloadKorvaneLibrary() ? 0 : 6;
}
