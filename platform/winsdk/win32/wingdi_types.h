/* The SDK's declarations, as win32/wintypes.h brings them in. */
#ifndef KORVANE_WINSDK_WINGDI_TYPES_H
#define KORVANE_WINSDK_WINGDI_TYPES_H

#include "win32/wintypes.h"

#endif /* KORVANE_WINSDK_WINGDI_TYPES_H */
