// The caller's workers: started on first use and kept, one per calling thread
// that needs one at the same time (up to a bound, then callers wait), ended
// with the process. A forked child forgets its parent's workers without
// touching them and starts its own.
#pragma once

#include "isolation/SharedRegion.h"
#include "isolation/WorkerProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace isolation {

// One worker with its socket and its two warm regions.
struct TWorker {
  TWorkerProcess Process;
  TUniqueFd Socket;
  TSharedRegion Input;
  TSharedRegion Output;
  unsigned Steps = 0;  // answered so far
  // Whether it serves the imaging component's steps too. Preparing that
  // back end (its codecs and their libraries) costs more than the rest of a
  // worker's start, so most workers go without it.
  bool ImagingComponent = false;
  // The address-space limit it was started with.
  std::uint64_t MemoryBytes = 0;
  // Started while the library loaded, before any thread asked for it.
  bool StartedEarly = false;
};

// The parts of a worker's life that differ between systems
// (WorkerProcessPosix.cpp, WorkerProcessWin32.cpp).
// A new worker with its channel and regions, with or without the imaging
// component (a system whose workers always serve it may say so), limited
// to `memoryBytes` of address space (0 for none); null when none can be
// started.
std::unique_ptr<TWorker> StartWorker(bool imagingComponent, std::uint64_t memoryBytes);
// Sends one step's request with the open file (-1 for none); false when the
// worker is gone.
bool SendRequest(TWorker& worker, std::span<const std::byte> message, int file);
// The reply, waited for until `deadline`; nothing when the worker is gone,
// fails or the time runs out (`timedOut` then says so).
std::optional<TMessage> ReceiveReply(TWorker& worker, std::chrono::steady_clock::time_point deadline,
                                     bool& timedOut);

class TWorkerLease;

// Whether the worker program is there to be started (looked up once).
bool WorkerAvailable();

// A worker for the calling thread, one that serves the imaging component
// when asked, or an empty lease when none can be started.
TWorkerLease AcquireWorker(bool imagingComponent);

// Starts one worker now, before the first call, so that its start overlaps
// the rest of the program's (for a short-lived program whose every run
// decodes). It takes the limits the environment gives now; should the
// limits read at the first call differ, it is ended then and not used.
// Nothing happens when decoding in process is asked for or no worker
// program is there.
void StartWorkerEarly();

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
