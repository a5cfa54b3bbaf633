// Shared by the robustness tests: the corpus files kept out because they
// crash or all but hang a dependency (listed in fuzz/dependency-faults.txt).
#pragma once

#include <fstream>
#include <map>
#include <string>

namespace robustness_testing {

// Why the file (relative to the corpus) is kept out; null when it is not.
inline const char* KeptOut(const std::string& relative) {
  static const std::map<std::string, std::string> faults = [] {
    std::map<std::string, std::string> read;
    std::ifstream in(KORVANE_DEPENDENCY_FAULTS);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
      read.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return read;
  }();
  const auto found = faults.find(relative);
  return found == faults.end() ? nullptr : found->second.c_str();
}

}  // namespace robustness_testing
