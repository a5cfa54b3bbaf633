// The encoding steps shared by the back end's writers.
#pragma once

#include <string_view>

#include "freeimage/FreeImage.h"
#include "freeimage/FreeImageBinding.h"
#include "freeimage/FreeImageLoader.h"

namespace FreeImageLoader {

// Encodes in memory, then hands the whole file to the sink; false (nothing
// handed over) on any failure.
bool FIEncode(int Format, FreeImage::FIBITMAP* Image, int Flags, const TEncodedSink& Sink);
// Divides a 32-bit image's colours by its alpha again.
void FIUnpremultiply(FreeImage::FIBITMAP* Image);
// Makes the image one FreeImage's WebP encoder takes (24 or 32 bits); false,
// with no image left, when it cannot.
bool FIReadyForWebP(TFIBitmapPtr& Image);

}  // namespace FreeImageLoader
