// The LibRaw back end's binding state (libraw/LibRawBinding.cpp): the entry
// points of the loaded LibRaw.
// Written by module start and stop only, read without locks.
#pragma once

#include "libraw/LibRawTypes.h"

#include <cstddef>

namespace LibRawLoader {

// The signatures of LibRaw's C interface that the back end binds.
using Tlibraw_init = libraw_data_t* (*)(unsigned int flags);
using Tlibraw_open_file = int (*)(libraw_data_t* data, const char* fileName);
using Tlibraw_open_buffer = int (*)(libraw_data_t* data, void* buffer, std::size_t size);
using Tlibraw_unpack = int (*)(libraw_data_t* data);
using Tlibraw_dcraw_process = int (*)(libraw_data_t* data);
using Tlibraw_dcraw_make_mem_image = libraw_processed_image_t* (*)(libraw_data_t* data, int* errorCode);
using Tlibraw_dcraw_clear_mem = void (*)(libraw_processed_image_t* image);
using Tlibraw_close = void (*)(libraw_data_t* data);
using Tlibraw_version = const char* (*)();
using Tlibraw_versionNumber = int (*)();
using Tlibraw_adjust_sizes_info_only = int (*)(libraw_data_t* data);
using Tlibraw_recycle = void (*)(libraw_data_t* data);
using Tlibraw_unpack_thumb = int (*)(libraw_data_t* data);
using Tlibraw_dcraw_make_mem_thumb = libraw_processed_image_t* (*)(libraw_data_t* data, int* errorCode);

// How a file reaches LibRaw: the back end is handed the file open and gives
// LibRaw its data mapped (libraw_open_buffer), on every system; LibRaw
// opens no file itself. libraw_open_file (a UTF-8 path; LibRaw's UTF-16
// file open is built only by Microsoft's compiler) stays bound where it
// exists, for tools and tests that compare with it.
#ifdef _WIN32
#define KORVANE_LIBRAW_FILE_OPEN(X)
#else
#define KORVANE_LIBRAW_FILE_OPEN(X) X(libraw_open_file)
#endif

// The entry points in the order in which they are resolved.
#define KORVANE_LIBRAW_ENTRY_POINTS(X) \
  X(libraw_init)                       \
  KORVANE_LIBRAW_FILE_OPEN(X)          \
  X(libraw_open_buffer)                \
  X(libraw_unpack)                     \
  X(libraw_dcraw_process)              \
  X(libraw_dcraw_make_mem_image)       \
  X(libraw_dcraw_clear_mem)            \
  X(libraw_close)                      \
  X(libraw_version)                    \
  X(libraw_versionNumber)              \
  X(libraw_adjust_sizes_info_only)

// One pointer per entry point, null when the library is not loaded or lacks
// that export.
struct TLibRawEntryPoints {
#define KORVANE_DECLARE_ENTRY_POINT(name) T##name name = nullptr;
  KORVANE_LIBRAW_ENTRY_POINTS(KORVANE_DECLARE_ENTRY_POINT)
#undef KORVANE_DECLARE_ENTRY_POINT
  // Optional, outside the availability rules: releases a handle's working
  // buffers once the picture is made, before the bitmap is allocated.
  Tlibraw_recycle libraw_recycle = nullptr;
  // Optional as well: the camera's embedded preview; without them every
  // picture comes from the sensor data.
  Tlibraw_unpack_thumb libraw_unpack_thumb = nullptr;
  Tlibraw_dcraw_make_mem_thumb libraw_dcraw_make_mem_thumb = nullptr;
};

// The entry points of the loaded library (all null while none is loaded).
const TLibRawEntryPoints& LibRawEntryPoints();

}  // namespace LibRawLoader
