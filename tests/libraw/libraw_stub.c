/* A LibRaw stand-in with LibRaw's record layouts. It "opens" anything as a
 * 6 x 4 picture and makes a picture of the layout the test asks for, filled
 * with a known pattern; it counts its calls, so that a test can show which
 * ones the back end made. Built three ways: as is; with a libraw_init that
 * fails (KORVANE_STUB_NULL_INIT); without libraw_dcraw_make_mem_image
 * (KORVANE_STUB_WITHOUT_MAKE_IMAGE); and as a decoder that opens nothing
 * but crashes on a block that starts with "KORVANE CRASH" and never returns
 * on one that starts with "KORVANE HANG" (KORVANE_STUB_CRASH_ON_MARK), for
 * the tests of decoding in workers. */
#include <stdlib.h>
#include <string.h>

#include <libraw/libraw_types.h>

#define STUB_WIDTH 6
#define STUB_HEIGHT 4

/* Controls, set by the tests. */
int korvane_stub_fail_step = 0; /* 1 open, 2 unpack, 3 process, 4 make picture */
int korvane_stub_colors = 3;
int korvane_stub_bits = 8;

/* Observations, read by the tests. */
int korvane_stub_init_calls = 0;
int korvane_stub_init_flags = -1;
int korvane_stub_open_calls = 0;
int korvane_stub_close_calls = 0;
int korvane_stub_clear_calls = 0;
int korvane_stub_half_size_at_unpack = -1;
int korvane_stub_camera_wb_at_unpack = -1;
long long korvane_stub_buffer_size = -1;
long long korvane_stub_buffer_trailing_zeros = -1;
int korvane_stub_buffer_first_byte = -1;

libraw_data_t* libraw_init(unsigned int flags) {
  korvane_stub_init_flags = (int)flags;
  ++korvane_stub_init_calls;
#ifdef KORVANE_STUB_NULL_INIT
  return NULL;
#else
  return calloc(1, sizeof(libraw_data_t));
#endif
}

static int Open(libraw_data_t* data) {
  ++korvane_stub_open_calls;
  if (korvane_stub_fail_step == 1) return LIBRAW_FILE_UNSUPPORTED;
  data->sizes.width = STUB_WIDTH;
  data->sizes.height = STUB_HEIGHT;
  return 0;
}

int libraw_open_file(libraw_data_t* data, const char* name) {
  (void)name;
#ifdef KORVANE_STUB_CRASH_ON_MARK
  (void)data;
  return LIBRAW_FILE_UNSUPPORTED;
#else
  return Open(data);
#endif
}

int libraw_open_buffer(libraw_data_t* data, void* buffer, size_t size) {
#ifdef KORVANE_STUB_CRASH_ON_MARK
  static const char mark[] = "KORVANE CRASH";
  if (size >= sizeof mark - 1 && memcmp(buffer, mark, sizeof mark - 1) == 0) {
    volatile int* nowhere = NULL;
    *nowhere = 1;
  }
  static const char hang[] = "KORVANE HANG";
  if (size >= sizeof hang - 1 && memcmp(buffer, hang, sizeof hang - 1) == 0) {
    volatile unsigned long spins = 0;
    for (;;) ++spins;
  }
  (void)data;
  return LIBRAW_FILE_UNSUPPORTED;
#endif
  const unsigned char* bytes = buffer;
  size_t zeros = 0;
  while (zeros < size && bytes[size - 1 - zeros] == 0) ++zeros;
  korvane_stub_buffer_size = (long long)size;
  korvane_stub_buffer_trailing_zeros = (long long)zeros;
  korvane_stub_buffer_first_byte = size > 0 ? bytes[0] : -1;
  return Open(data);
}

int libraw_unpack(libraw_data_t* data) {
  korvane_stub_half_size_at_unpack = data->params.half_size;
  korvane_stub_camera_wb_at_unpack = data->params.use_camera_wb;
  return korvane_stub_fail_step == 2 ? LIBRAW_IO_ERROR : 0;
}

int libraw_dcraw_process(libraw_data_t* data) {
  (void)data;
  return korvane_stub_fail_step == 3 ? LIBRAW_IO_ERROR : 0;
}

#ifndef KORVANE_STUB_WITHOUT_MAKE_IMAGE
/* Sample i of the picture is (i * 7 + 3) mod 256. */
libraw_processed_image_t* libraw_dcraw_make_mem_image(libraw_data_t* data, int* errorCode) {
  (void)data;
  if (korvane_stub_fail_step == 4) {
    *errorCode = LIBRAW_OUT_OF_ORDER_CALL;
    return NULL;
  }
  const size_t size = (size_t)STUB_WIDTH * STUB_HEIGHT * korvane_stub_colors * (korvane_stub_bits / 8);
  libraw_processed_image_t* picture = malloc(sizeof(libraw_processed_image_t) + size);
  picture->type = LIBRAW_IMAGE_BITMAP;
  picture->width = STUB_WIDTH;
  picture->height = STUB_HEIGHT;
  picture->colors = (ushort)korvane_stub_colors;
  picture->bits = (ushort)korvane_stub_bits;
  picture->data_size = (unsigned)size;
  unsigned char* out = picture->data;
  for (size_t i = 0; i < size; ++i) out[i] = (unsigned char)(i * 7 + 3);
  *errorCode = 0;
  return picture;
}
#endif

void libraw_dcraw_clear_mem(libraw_processed_image_t* picture) {
  ++korvane_stub_clear_calls;
  free(picture);
}

void libraw_close(libraw_data_t* data) {
  ++korvane_stub_close_calls;
  free(data);
}

const char* libraw_version(void) { return "stub"; }

int libraw_versionNumber(void) { return 0; }

/* Reports the picture turned, as for an upright shot. */
int libraw_adjust_sizes_info_only(libraw_data_t* data) {
  data->sizes.iwidth = STUB_HEIGHT;
  data->sizes.iheight = STUB_WIDTH;
  return 0;
}
