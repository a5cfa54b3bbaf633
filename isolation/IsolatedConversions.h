// The two conversions run in a worker: the caller hands over the source it
// opened, the worker decodes, converts and encodes it into its output
// region, and the caller writes those bytes to the destination (whose name
// never goes to the worker). A worker that crashes, hangs or passes a limit
// fails the call with the destination untouched, the reason in the thread's
// last error.
#pragma once

#include "core/BackEnds.h"
#include "core/Korvane.h"

#include <string_view>

namespace isolation {

bool IsolatedConvert(const Korvane::TConversion& Request, const Korvane::TSourceFile& Source,
                     Korvane::TConversionResult& Result);

bool IsolatedRescaleSave(const Korvane::TSourceFile& Source, std::u16string_view DestFileName,
                         const Korvane::TRescaleSave& Request);

}  // namespace isolation
