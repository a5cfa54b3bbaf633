// The worker processes a test program has started, as /proc lists them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace isolation_testing {

// The children of every thread of this process.
inline std::vector<pid_t> Workers() {
  std::vector<pid_t> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) pids.push_back(pid);
  }
  return pids;
}

}  // namespace isolation_testing
