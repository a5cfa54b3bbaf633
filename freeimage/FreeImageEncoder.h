// The encoding steps shared by the back end's writers.
#pragma once

#include <string_view>

#include "freeimage/FreeImage.h"
#include "freeimage/FreeImageBinding.h"

namespace FreeImageLoader {

// Encodes in memory, then writes the whole file through the platform's
// writer; false (nothing written or left behind) on any failure.
bool FIEncodeToFile(int Format, FreeImage::FIBITMAP* Image, std::u16string_view FileName, int Flags);
// Divides a 32-bit image's colours by its alpha again.
void FIUnpremultiply(FreeImage::FIBITMAP* Image);
// Makes the image one FreeImage's WebP encoder takes (24 or 32 bits); false,
// with no image left, when it cannot.
bool FIReadyForWebP(TFIBitmapPtr& Image);

}  // namespace FreeImageLoader
