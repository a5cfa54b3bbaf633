// The back ends of the table, each run in a worker process: the same shape,
// the same answers, and a decoder that crashes, hangs or passes a limit
// takes only its worker down.
#pragma once

#include "core/BackEnds.h"

#include <span>

namespace isolation {

// The isolated records, in the order of the in-process table.
std::span<const Korvane::TBackEnd> IsolatedBackEnds();

}  // namespace isolation
