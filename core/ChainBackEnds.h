// The table the load chain and the header query walk: the back ends run in
// worker processes, unless isolation is switched off (KORVANE_ISOLATION=off)
// or the worker program is missing, when they run in this process.
#pragma once

#include "core/BackEnds.h"

namespace Korvane {

std::span<const TBackEnd> ChainBackEnds();

// Whether the chain's table is the workers' (and so every step that parses
// outside data goes to a worker).
bool WorkersInUse();

}  // namespace Korvane
