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
  TWorkerProcess(TWorkerProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  TWorkerProcess& operator=(TWorkerProcess&& other) noexcept {
    if (this != &other) {
      Kill();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }

  // Starts `program` with the socket and the two regions on the descriptors
  // the worker expects, standard input and output closed, standard error on
  // the null device, and the address-space limit as its argument. Nothing
  // when it cannot start.
  static std::optional<TWorkerProcess> Start(const std::filesystem::path& program, int socket, int input,
                                             int output, std::uint64_t memoryBytes);

  // Ends the worker (SIGKILL) and reaps it; how it ended.
  TExit Kill();
  // Forgets the worker without touching it: a forked child's copy of the
  // parent's.
  void Forget() { pid_ = -1; }

 private:
  int pid_ = -1;
};

// Where the worker program lies: beside the library or program that holds
// this code; never looked up through PATH.
std::filesystem::path WorkerProgram();

}  // namespace isolation
