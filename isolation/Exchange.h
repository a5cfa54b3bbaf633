// One request to a worker and its reply, with the worker held meanwhile:
// the caller's side of every isolated step. A worker that is gone before it
// answers is replaced (once it had served before), one that crashes, takes
// too long or passes a limit is ended; the thread's last error says which.
#pragma once

#include "core/BackEnds.h"
#include "isolation/Protocol.h"
#include "isolation/SharedRegion.h"
#include "vcl/Classes.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace isolation {

// What one step sends besides its record.
struct TInput {
  std::u16string_view Name;
  int File = -1;                      // the open file, for file steps
  std::span<const std::byte> Bytes;   // the block, for memory steps
  vcl::TStream* Stream = nullptr;     // the stream, for stream steps
};

// Takes the reply and the worker's output region while the worker is held.
using TUse = std::function<bool(const TReply&, TSharedRegion&)>;

// One step in a worker: `use` takes the reply (of a step the worker
// answered without a limit's failure). False when the step failed for a
// reason of the worker's (the thread's last error then says which) or `use`
// says so.
bool Exchange(TRequest request, const TInput& input, const TUse& use);

// The open file a file step hands over (none when the name could not be
// opened: the worker's back end then fails by its own rules).
int FileDescriptor(const Korvane::TSourceFile& file);

}  // namespace isolation
