/* COM from the SDK: IUnknown, IStream, start-up and object creation, and the
 * shell's memory and file stream factories. */
#ifndef KORVANE_WINSDK_COM_H
#define KORVANE_WINSDK_COM_H

#include "win32/wintypes.h"

#include <objbase.h>
#include <shlwapi.h>

#endif /* KORVANE_WINSDK_COM_H */
