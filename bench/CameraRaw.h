// A camera RAW file for the preview benchmark, made from a corpus photo: a
// DNG whose sensor data are the photo sampled through an RGGB colour filter
// (14 bits in lossless JPEG, as cameras store them) and whose first
// directory holds the photo as the
// full-size JPEG preview a camera stores. The corpus has no camera file with
// such a preview; this one has the layout of one.
#pragma once

namespace camera_raw {

// Writes `target` from the JPEG `painting` scaled to width x height; false
// when anything fails.
bool WriteCameraRaw(const char* painting, const char* target, int width, int height);

}  // namespace camera_raw
