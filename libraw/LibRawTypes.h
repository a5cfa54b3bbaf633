// LibRaw's public record types (libraw_data_t, libraw_image_sizes_t,
// libraw_output_params_t, libraw_processed_image_t), taken from LibRaw's own C
// header: the one way to match the layout of the library we load.
#pragma once

#include <libraw/libraw_types.h>
