/* The SDK's declarations, as win32/wintypes.h brings them in. */
#ifndef KORVANE_WINSDK_KERNEL_H
#define KORVANE_WINSDK_KERNEL_H

#include "win32/wintypes.h"

/* A handle as the small integer a worker process receives it as: kernel
 * handles are 32-bit significant on 64-bit Windows, so the value survives
 * the round trip (INVALID_HANDLE_VALUE is -1, as a closed descriptor). */
static inline int KorvaneFileDescriptor(HANDLE hFile) { return (int)HandleToLong(hFile); }
static inline HANDLE KorvaneFileFromDescriptor(int fd) { return LongToHandle(fd); }

#endif /* KORVANE_WINSDK_KERNEL_H */
