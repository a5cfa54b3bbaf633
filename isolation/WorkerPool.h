// The caller's workers: started on first use and kept, one per calling thread
// that needs one at the same time (up to a bound, then callers wait), ended
// with the process. A forked child forgets its parent's workers without
// touching them and starts its own.
#pragma once

#include "isolation/SharedRegion.h"
#include "isolation/WorkerProcess.h"

#include <memory>

namespace isolation {

// One worker with its socket and its two warm regions.
struct TWorker {
  TWorkerProcess Process;
  TUniqueFd Socket;
  TSharedRegion Input;
  TSharedRegion Output;
  unsigned Steps = 0;  // answered so far
};

class TWorkerLease;

// Whether the worker program is there to be started (looked up once).
bool WorkerAvailable();

// A worker for the calling thread, or an empty lease when none can be
// started.
TWorkerLease AcquireWorker();

// Holds one worker for one step. Returned to the pool when it ends, unless
// the step found the worker broken: then the worker is ended and a new one
// will take its place.
class TWorkerLease {
 public:
  TWorkerLease() = default;
  explicit TWorkerLease(std::unique_ptr<TWorker> worker) : worker_(std::move(worker)) {}
  ~TWorkerLease();
  TWorkerLease(TWorkerLease&&) noexcept = default;
  TWorkerLease& operator=(TWorkerLease&&) = delete;

  explicit operator bool() const { return worker_ != nullptr; }
  TWorker& operator*() const { return *worker_; }
  TWorker* operator->() const { return worker_.get(); }
  // Ends the worker now; how it ended.
  TExit Discard();

 private:
  std::unique_ptr<TWorker> worker_;
};

}  // namespace isolation
