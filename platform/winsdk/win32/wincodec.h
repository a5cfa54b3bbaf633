// The Windows Imaging Component from the SDK.
#pragma once

#include "win32/com.h"

#include <wincodec.h>
