/*
 * Chooses the table of back ends, the workers' or the in-process one, for loads and header queries
 * alike.
 */
#include "core/ChainBackEnds.h"

#ifdef KORVANE_ISOLATION
#include "isolation/IsolatedBackEnds.h"
#include "isolation/Settings.h"
#include "isolation/WorkerPool.h"
#endif

namespace Korvane {

bool WorkersInUse() {
#ifdef KORVANE_ISOLATION
  // Worked out on the first call and kept, so later calls agree.
  static const bool isolated = isolation::IsolationEnabled() && isolation::WorkerAvailable();
  return isolated;
#else
  return false;
#endif
}

std::span<const TBackEnd> ChainBackEnds() {
#ifdef KORVANE_ISOLATION
  if (WorkersInUse()) return isolation::IsolatedBackEnds();
#endif
  return BackEnds();
}

}  // namespace Korvane
