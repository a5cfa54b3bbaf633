// The program's modules for as long as the object lives: the imaging back
// end first (it initialises COM), then FreeImage, then LibRaw; the core and
// the window module have nothing to set up. They stop in reverse order.
#pragma once

#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "wic/WICImageLoader.h"

namespace Unit2 {

class TProgramModules {
 public:
  TProgramModules() {
    WICImageLoader::InitializeWICImageLoader();
    FreeImageLoader::InitializeFreeImageLoader();
    LibRawLoader::InitializeLibRawLoader();
  }
  ~TProgramModules() {
    LibRawLoader::FinalizeLibRawLoader();
    FreeImageLoader::FinalizeFreeImageLoader();
    WICImageLoader::FinalizeWICImageLoader();
  }
  TProgramModules(const TProgramModules&) = delete;
  TProgramModules& operator=(const TProgramModules&) = delete;
};

}  // namespace Unit2
