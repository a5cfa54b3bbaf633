// Metadata of FreeImage images, shared by the back end's own source files:
// orientation and colour profile as header details, and what conversion
// carries from a source into its output.
#pragma once

#include <cstddef>
#include <vector>

#include "freeimage/FreeImage.h"
#include "freeimage/FreeImageLoader.h"
#include "freeimage/FreeImageSource.h"

namespace FreeImageLoader {

// An integer from the image's comment metadata; -1 when the key is missing or
// its text is not a decimal integer.
int FICommentInteger(FreeImage::FIBITMAP* Image, const char* Key);
// The EXIF orientation (1..8) an image's metadata records; 0 when none.
int FIOrientationOf(FreeImage::FIBITMAP* Image);
// Orientation and colour profile of a decoded image (or its header).
void FIReadDetails(FreeImage::FIBITMAP* Image, TFIDetails& Details);
// Turns an image by an EXIF orientation: a new image, or the same one when
// nothing was to be done (orientation 0 or 1) or it was mirrored in place;
// null when FreeImage fails.
FreeImage::FIBITMAP* FIOriented(FreeImage::FIBITMAP* Image, int Orientation);
// Replaces the metadata of Target by what Source holds that the output is
// to keep: its ICC profile, its metadata models, and its EXIF with the
// orientation reset (the picture is written the right way up). Source may
// be null: Target then keeps nothing.
void FICarryMetadata(FreeImage::FIBITMAP* Target, FreeImage::FIBITMAP* Source);
// The ICC profile of a PNG source (its iCCP chunk, inflated), read here
// because the FreeImage we bind drops it while decoding; empty when there is
// none, it is damaged, or larger than a profile can sensibly be.
std::vector<std::byte> FIPNGProfile(TFISource& Source);
// The orientation (1..8) in a TIFF source's first directory, read here
// because the FreeImage we bind reads none of TIFF's own tags into its
// metadata; 0 when there is none or the file is no classic TIFF.
int FITIFFOrientation(TFISource& Source);
// Gives the image the PNG source's profile when FreeImage left it without.
void FIRestorePNGProfile(FreeImage::FIBITMAP* Image, TFISource& Source);

}  // namespace FreeImageLoader
