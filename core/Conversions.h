// The two conversions as a worker runs them: the source open already, the
// encoded file handed to a sink instead of written (the caller writes it).
// The same code serves the in-process path, with the file writer as sink.
#pragma once

#include "core/BackEnds.h"
#include "core/Korvane.h"
#include "freeimage/FreeImageLoader.h"

namespace Korvane {

// ConvertImage for an open source; Request.DestFileName is not read. Runs
// the in-process back ends.
bool ConvertOpenFile(const TConversion& Request, const TSourceFile& Source,
                     const FreeImageLoader::TEncodedSink& Sink, TConversionResult& Result);

// LoadRescaleSave for an open source.
bool LoadRescaleEncode(const TSourceFile& Source, const TRescaleSave& Request,
                       const FreeImageLoader::TEncodedSink& Sink);

}  // namespace Korvane
