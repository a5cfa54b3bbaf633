// Helpers shared by the tests: where the corpus, the fixtures and the stub
// libraries are, and a scratch folder that is removed with the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "vcl/SysUtils.h"

namespace testing_support {

inline std::filesystem::path Corpus(const std::string& relative) {
  return std::filesystem::path(KORVANE_CORPUS_DIR) / relative;
}

// The small pictures of tests/fixtures (its README says how each was made).
inline std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(KORVANE_FIXTURE_DIR) / name;
}

// A corpus file, or one of tests/fixtures for a name that starts with
// "fixtures/".
inline std::filesystem::path CorpusOrFixture(const std::string& name) {
  const std::string fixtures = "fixtures/";
  return name.starts_with(fixtures) ? Fixture(name.substr(fixtures.size())) : Corpus(name);
}

inline std::filesystem::path StubDir() { return std::filesystem::path(KORVANE_STUB_DIR); }

inline std::u16string U16(const std::filesystem::path& path) { return vcl::UTF8ToString(path.string()); }

inline std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A fresh folder per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (auto& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / ("korvane-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
