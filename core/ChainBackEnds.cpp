#include "core/ChainBackEnds.h"

#ifdef KORVANE_ISOLATION
#include "isolation/IsolatedBackEnds.h"
#include "isolation/Settings.h"
#include "isolation/WorkerPool.h"
#endif

namespace Korvane {

std::span<const TBackEnd> ChainBackEnds() {
#ifdef KORVANE_ISOLATION
  static const bool isolated = isolation::IsolationEnabled() && isolation::WorkerAvailable();
  return isolated ? isolation::IsolatedBackEnds() : BackEnds();
#else
  return BackEnds();
#endif
}

}  // namespace Korvane
