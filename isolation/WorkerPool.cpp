#include "isolation/WorkerPool.h"

#include "isolation/Settings.h"

#include <algorithm>
#include <condition_variable>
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

  std::unique_ptr<TWorker> Acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !idle_.empty() || running_ < Bound(); });
    if (!idle_.empty()) {
      auto worker = std::move(idle_.back());
      idle_.pop_back();
      return worker;
    }
    ++running_;
    lock.unlock();
    auto worker = StartWorker();
    if (worker == nullptr) Ended();
    return worker;
  }

  void Return(std::unique_ptr<TWorker> worker) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(worker));
    changed_.notify_one();
  }

  void Ended() {
    const std::lock_guard lock(mutex_);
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
  static void ChildAfterFork() {
    TWorkerPool& pool = Instance();
    for (auto& worker : pool.idle_) worker->Process.Forget();
    pool.idle_.clear();
    pool.running_ = 0;
    pool.mutex_.unlock();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<TWorker>> idle_;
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

TWorkerLease AcquireWorker() { return TWorkerLease(TWorkerPool::Instance().Acquire()); }

TWorkerLease::~TWorkerLease() {
  if (worker_ != nullptr) TWorkerPool::Instance().Return(std::move(worker_));
}

TExit TWorkerLease::Discard() {
  if (worker_ == nullptr) return TExit::Normal;
  const TExit exit = worker_->Process.Kill();
  worker_.reset();
  TWorkerPool::Instance().Ended();
  return exit;
}

}  // namespace isolation
