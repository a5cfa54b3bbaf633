// A decoded picture across the process boundary: the worker describes its
// bitmap and puts the pixels into the output region; the caller makes the
// same kind of GDI bitmap and copies them in.
#pragma once

#include "isolation/Protocol.h"
#include "isolation/SharedRegion.h"
#include "vcl/Graphics.h"

namespace isolation {

// The worker's side. False when the region cannot hold the pixels or GDI
// cannot read them. Only the picture's own bytes are written.
bool ExportPicture(vcl::TBitmap& bitmap, TSharedRegion& output, TPicture& picture);

// The caller's side: the picture in `bitmap`, with its kind, layout, colour
// table and properties. False (the bitmap untouched) when the description
// does not fit the region or GDI refuses it. On Windows a DIB section takes
// over the region's pages (see SectionOver).
bool ImportPicture(const TPicture& picture, TSharedRegion& output, vcl::TBitmap& bitmap);

}  // namespace isolation
