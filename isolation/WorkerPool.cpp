#include "isolation/WorkerPool.h"

#include "isolation/Settings.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace isolation {

namespace {

class TWorkerPool {
 public:
  TWorkerPool() {
    // Registered once per process; a forked child inherits the registration.
    static const bool registered = [] {
      WatchForks(&PrepareFork, &ParentAfterFork, &ChildAfterFork);
      return true;
    }();
    (void)registered;
  }
  ~TWorkerPool() {
    const std::lock_guard lock(mutex_);
    idle_.clear();  // each worker ended and reaped
  }
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  static TWorkerPool& Instance() {
    static TWorkerPool pool;
    return pool;
  }

  std::unique_ptr<TWorker> Acquire(bool imagingComponent) {
    std::unique_lock lock(mutex_);
    // A worker started before the limits were read may have others.
    running_ -= std::erase_if(idle_, [](const std::unique_ptr<TWorker>& worker) {
      return worker->MemoryBytes != Limits().MemoryBytes;
    });
    const auto serves = [&](const std::unique_ptr<TWorker>& worker) {
      return worker->ImagingComponent || !imagingComponent;
    };
    changed_.wait(lock, [&] { return !idle_.empty() || running_ < Bound(); });
    if (const auto found = std::find_if(idle_.rbegin(), idle_.rend(), serves); found != idle_.rend()) {
      auto worker = std::move(*found);
      idle_.erase(std::next(found).base());
      leased_.push_back(worker.get());
      return worker;
    }
    // At the bound, an idle worker of the other kind makes room.
    if (running_ >= Bound()) {
      idle_.erase(idle_.begin());  // ended and reaped
      --running_;
    }
    // Started under the lock, so that a fork never sees a worker whose
    // descriptors are not yet listed.
    auto worker = StartWorker(imagingComponent, Limits().MemoryBytes);
    if (worker == nullptr) return nullptr;
    ++running_;
    leased_.push_back(worker.get());
    return worker;
  }

  void Return(std::unique_ptr<TWorker> worker) {
    const std::lock_guard lock(mutex_);
    std::erase(leased_, worker.get());
    idle_.push_back(std::move(worker));
    changed_.notify_one();
  }

  void StartEarly(std::uint64_t memoryBytes) {
    const std::lock_guard lock(mutex_);
    if (running_ != 0) return;
    auto worker = StartWorker(false, memoryBytes);
    if (worker == nullptr) return;
    worker->StartedEarly = true;
    ++running_;
    idle_.push_back(std::move(worker));
  }

  // A leased worker about to be ended: no longer listed, no longer counted.
  void Ended(const TWorker* worker) {
    const std::lock_guard lock(mutex_);
    std::erase(leased_, worker);
    --running_;
    changed_.notify_one();
  }

 private:
  static std::size_t Bound() {
    static const std::size_t bound = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    return bound;
  }

  static void PrepareFork() { Instance().mutex_.lock(); }
  static void ParentAfterFork() { Instance().mutex_.unlock(); }
  // The child holds copies of the parent's sockets and regions: it closes its
  // copies (the parent's workers see nothing of it) and never signals or
  // waits for processes that are not its children.
  // Workers other threads held at the fork belong to objects of threads the
  // child does not have: it closes their descriptors and leaves the rest.
  static void ChildAfterFork() {
    TWorkerPool& pool = Instance();
    for (auto& worker : pool.idle_) worker->Process.Forget();
    pool.idle_.clear();
    for (TWorker* worker : pool.leased_) {
      worker->Process.Forget();
      worker->Socket.Reset();
      worker->Input.DropDescriptor();
      worker->Output.DropDescriptor();
    }
    pool.leased_.clear();
    pool.running_ = 0;
    pool.mutex_.unlock();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<TWorker>> idle_;
  std::vector<TWorker*> leased_;  // held by calling threads
  std::size_t running_ = 0;
};

}  // namespace

bool WorkerAvailable() {
  static const bool available = [] {
    const auto program = WorkerProgram();
    return !program.empty() && ProgramRunnable(program);
  }();
  return available;
}

TWorkerLease AcquireWorker(bool imagingComponent) {
  return TWorkerLease(TWorkerPool::Instance().Acquire(imagingComponent));
}

TWorkerLease::~TWorkerLease() {
  if (worker_ != nullptr) TWorkerPool::Instance().Return(std::move(worker_));
}

void StartWorkerEarly() {
  if (!IsolationEnabledNow() || !WorkerAvailable()) return;
  TWorkerPool::Instance().StartEarly(LimitsNow().MemoryBytes);
}

TExit TWorkerLease::Discard() {
  if (worker_ == nullptr) return TExit::Normal;
  const TExit exit = worker_->Process.Kill();
  TWorkerPool::Instance().Ended(worker_.get());
  worker_.reset();
  return exit;
}

}  // namespace isolation
