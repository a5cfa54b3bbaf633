// The imaging-component back end, the last resort of the load chain.
#pragma once

#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "win32/com.h"

#include <string_view>

namespace WICImageLoader {

// Module start (COM and the imaging factory) and stop (the factory released).
void InitializeWICImageLoader();
void FinalizeWICImageLoader();

// Size and bits per pixel of frame 0, without decoding pixels.
bool WICImageInfo(std::u16string_view FileName, int& Width, int& Height, int& BitsPerPixel);
// The same for a file the caller opened for reading (vcl::OpenFileToRead),
// read through its handle alone; the name is a hint for formats without a
// signature.
bool WICImageInfoFromHandle(HANDLE File, std::u16string_view FileName, int& Width, int& Height, int& BitsPerPixel);
// Decodes frame 0 into 32-bit BGRA with straight alpha (alpha format
// afDefined).
// Width, Height and BitsPerPixel are reset to 0 first; Format (and Container,
// the imaging component's identifier of the file's container) are written
// only once an image decoded.
bool WICLoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                  vcl::TWICImageFormat& Format);
bool WICLoadImage(std::u16string_view FileName, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                  vcl::TWICImageFormat& Format, GUID& Container);
// The same for a file the caller opened for reading, as above.
bool WICLoadImageFromHandle(HANDLE File, std::u16string_view FileName, vcl::TBitmap& Bitmap, int& Width, int& Height,
                            int& BitsPerPixel, vcl::TWICImageFormat& Format, GUID& Container);
// The same from the stream's position to its end (from its beginning when it
// is already at its end).
bool WICLoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                            vcl::TWICImageFormat& Format);
bool WICLoadImageFromStream(vcl::TStream& Stream, vcl::TBitmap& Bitmap, int& Width, int& Height, int& BitsPerPixel,
                            vcl::TWICImageFormat& Format, GUID& Container);

}  // namespace WICImageLoader
