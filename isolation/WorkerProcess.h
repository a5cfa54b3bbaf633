// Starting and ending one worker process: the one part of the pool that
// differs between systems.
#pragma once

#include "isolation/Protocol.h"

#include <cstdint>
#include <filesystem>
#include <utility>
#include <optional>
#include <string>

namespace isolation {

// How a worker ended.
enum class TExit { Running, Normal, Crashed, ParentGone };

class TWorkerProcess {
 public:
  TWorkerProcess() = default;
  // Ends and reaps a worker still running.
  ~TWorkerProcess() { Kill(); }
  TWorkerProcess(TWorkerProcess&& other) noexcept { Take(other); }
  TWorkerProcess& operator=(TWorkerProcess&& other) noexcept {
    if (this != &other) {
      Kill();
      Take(other);
    }
    return *this;
  }

#ifdef _WIN32
  // Starts `program` suspended in a job of its own (the limits, and ended
  // with the caller), inheriting only its end of the pipe and the null
  // device as standard error. Nothing when it cannot start.
  static std::optional<TWorkerProcess> Start(const std::filesystem::path& program, void* pipe,
                                             std::uint64_t memoryBytes);
  void* Handle() const { return process_; }
  // The event the caller's overlapped operations on the worker's pipe
  // signal (a worker serves one thread at a time).
  void* Event() const { return event_; }
  // What the worker holds of the shared regions, so that each is handed over
  // once: the input region's size when it was last sent, and the serial of
  // the worker's output region the caller maps.
  std::uint64_t InputSent = 0;
  std::uint64_t OutputSerial = 0;
#else
  // Starts `program` with the socket and the two regions on the descriptors
  // the worker expects, standard input and output closed, standard error on
  // the null device, and the address-space limit and whether to prepare the
  // imaging component as its arguments. Nothing when it cannot start.
  static std::optional<TWorkerProcess> Start(const std::filesystem::path& program, int socket, int input,
                                             int output, std::uint64_t memoryBytes, bool imagingComponent);
#endif

  // Ends the worker (SIGKILL, TerminateProcess) and reaps it; how it ended.
  TExit Kill();
  // Forgets the worker without touching it: a forked child's copy of the
  // parent's.
  void Forget();

 private:
#ifdef _WIN32
  void Take(TWorkerProcess& other) {
    process_ = std::exchange(other.process_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
    event_ = std::exchange(other.event_, nullptr);
    InputSent = std::exchange(other.InputSent, 0);
    OutputSerial = std::exchange(other.OutputSerial, 0);
  }
  void* process_ = nullptr;
  void* job_ = nullptr;
  void* event_ = nullptr;
#else
  void Take(TWorkerProcess& other) { pid_ = std::exchange(other.pid_, -1); }
  int pid_ = -1;
#endif
};

// Whether `program` is there to be started.
bool ProgramRunnable(const std::filesystem::path& program);

// Calls the three around every fork of this process (where there is fork).
void WatchForks(void (*prepare)(), void (*parent)(), void (*child)());

// Where the worker program lies: beside the library or program that holds
// this code; never looked up through PATH.
std::filesystem::path WorkerProgram();

}  // namespace isolation
