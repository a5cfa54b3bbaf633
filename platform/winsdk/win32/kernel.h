/* The SDK's declarations, as win32/wintypes.h brings them in. */
#ifndef KORVANE_WINSDK_KERNEL_H
#define KORVANE_WINSDK_KERNEL_H

#include "win32/wintypes.h"

#endif /* KORVANE_WINSDK_KERNEL_H */
