// The direct side of the exports benchmark: FreeImage and LibRaw called
// without our code, in a translation unit of their own so that FreeImage's
// header stays apart from the platform's declarations. Each call returns the
// width of the image it made, 0 on failure.
#pragma once

#include <cstddef>

namespace exports_direct {

// A 6000 x 4000 JPEG full of fine detail (noise over a fine texture), and a
// 24-bit PNG of another image (written fast, so that making it stays quick).
bool WriteDetailedJpeg(const char* target);
bool WritePng(const char* source, const char* target);

// FreeImage_Load (JPEGs decoded accurately) plus conversion to 32 bits.
unsigned FreeImageLoad32(const char* path);
// Decode with the JPEG size hint (0 for none), fit into Width x Height with
// Lanczos3, convert to 32 bits: from a file or from a memory block.
unsigned FreeImageFit(const char* path, int hint, int width, int height);
unsigned FreeImageFitMemory(const void* data, std::size_t size, int hint, int width, int height);
// LibRaw: open, unpack, process with the camera's white balance, make the
// picture.
unsigned LibRawLoad(const char* path);

}  // namespace exports_direct
