// What the stand-in's kernel pieces share among themselves.
#pragma once

#include "win32/wintypes.h"

namespace win32_internal {

// Closes a file or file-mapping handle; false when the handle is neither.
bool CloseFileObject(HANDLE handle);

}  // namespace win32_internal
