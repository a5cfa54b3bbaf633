/* A FreeImage stand-in that exports every entry point the back end binds
 * except FreeImage_AdjustGamma. Each call is counted, so that a test can show
 * that an unavailable back end never calls into the library. */
#include <stddef.h>

int korvane_stub_calls = 0;

#define STUB(name) \
  void* name(void) { ++korvane_stub_calls; return NULL; }

STUB(FreeImage_GetFileType)
STUB(FreeImage_GetFIFFromFilename)
STUB(FreeImage_Load)
#ifdef _WIN32
/* On Windows the back end binds the UTF-16 name functions. */
STUB(FreeImage_GetFileTypeU)
STUB(FreeImage_GetFIFFromFilenameU)
STUB(FreeImage_LoadU)
STUB(FreeImage_SaveU)
#endif
STUB(FreeImage_GetInfoHeader)
STUB(FreeImage_GetInfo)
STUB(FreeImage_GetBPP)
STUB(FreeImage_GetBits)
STUB(FreeImage_Unload)
STUB(FreeImage_Initialise)
STUB(FreeImage_DeInitialise)
STUB(FreeImage_Save)
STUB(FreeImage_Allocate)
STUB(FreeImage_GetColorsUsed)
STUB(FreeImage_GetHeight)
STUB(FreeImage_GetWidth)
STUB(FreeImage_Rescale)
STUB(FreeImage_OpenMemory)
STUB(FreeImage_CloseMemory)
STUB(FreeImage_LoadFromMemory)
STUB(FreeImage_GetFileTypeFromMemory)
STUB(FreeImage_SaveToMemory)
STUB(FreeImage_AcquireMemory)
STUB(FreeImage_GetMetadata)
STUB(FreeImage_GetTagValue)
STUB(FreeImage_ColorQuantize)
STUB(FreeImage_ConvertTo24Bits)
STUB(FreeImage_ConvertTo32Bits)
STUB(FreeImage_GetScanLine)
