// LibRaw's direct side, apart from FreeImage's header: the two define the
// same integer type names differently.
#include <libraw/libraw.h>

#include <memory>

#include "ExportsDirect.h"

namespace exports_direct {

namespace {

struct CloseRaw {
  void operator()(libraw_data_t* data) const { libraw_close(data); }
};

}  // namespace

unsigned LibRawLoad(const char* path) {
  const std::unique_ptr<libraw_data_t, CloseRaw> data(libraw_init(0));
  if (data == nullptr || libraw_open_file(data.get(), path) != 0) return 0;
  data->params.use_camera_wb = 1;
  if (libraw_unpack(data.get()) != 0 || libraw_dcraw_process(data.get()) != 0) return 0;
  int error = 0;
  libraw_processed_image_t* picture = libraw_dcraw_make_mem_image(data.get(), &error);
  if (picture == nullptr) return 0;
  const unsigned width = picture->width;
  libraw_dcraw_clear_mem(picture);
  return width;
}

}  // namespace exports_direct
