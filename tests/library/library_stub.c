/* A KorvaneLibrary stand-in that lacks KVN_FILoadRescaleSave, or (built
 * with KORVANE_STUB_NINE) one with the nine exports and none of the added
 * ones. */
#include <stddef.h>

#define STUB(name) \
  void* name(void) { return NULL; }

STUB(KVN_ImageInfo)
STUB(KVN_LoadImage)
STUB(KVN_LoadImageEx)
STUB(KVN_LoadImageFromMemory)
STUB(KVN_LoadImageFromMemoryEx)
STUB(KVN_LoadImageFromStream)
STUB(KVN_LoadImageFromStreamEx)
STUB(KVN_SaveImage)
#ifdef KORVANE_STUB_NINE
STUB(KVN_FILoadRescaleSave)
#endif
