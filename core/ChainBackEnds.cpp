#include "core/ChainBackEnds.h"

#include "isolation/IsolatedBackEnds.h"
#include "isolation/Settings.h"
#include "isolation/WorkerPool.h"

namespace Korvane {

std::span<const TBackEnd> ChainBackEnds() {
  static const bool isolated = isolation::IsolationEnabled() && isolation::WorkerAvailable();
  return isolated ? isolation::IsolatedBackEnds() : BackEnds();
}

}  // namespace Korvane
