// Owners of FreeImage's images and memory streams for the benchmarks' direct
// side, which includes FreeImage's own header.
#pragma once

#include <FreeImage.h>

#include <memory>

namespace direct_handles {

struct Unload {
  void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using Image = std::unique_ptr<FIBITMAP, Unload>;

struct CloseMemory {
  void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
using Memory = std::unique_ptr<FIMEMORY, CloseMemory>;

}  // namespace direct_handles
