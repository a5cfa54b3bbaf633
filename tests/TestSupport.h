// Helpers shared by the tests: where the corpus, the fixtures and the stub
// libraries are, and a scratch folder that is removed with the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "vcl/SysUtils.h"

// A wide-string literal as the exports take it (LPCWSTR).
#ifdef _WIN32
#define KORVANE_WIDE(text) L##text
#else
#define KORVANE_WIDE(text) u##text
#endif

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

#ifdef _WIN32
inline std::u16string U16(const std::filesystem::path& path) { return vcl::PChar16(path.c_str()); }
#else
inline std::u16string U16(const std::filesystem::path& path) { return vcl::UTF8ToString(path.string()); }
#endif

// A path as the exports take names (LPCWSTR through c_str()).
using WideName = std::basic_string<WCHAR>;
inline WideName Wide(const std::filesystem::path& path) { return WideName(vcl::PWideChar(U16(path))); }

// A file that cannot be opened fails the test here, naming it, rather than
// as an empty picture further on.
inline std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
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

#ifndef _WIN32
// A full disk without a disk: while it lives, no file this process or a
// program it starts writes may grow past `bytes`, and a write beyond fails
// (EFBIG) as one on a full disk does. SIGXFSZ, which would end the process,
// is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    rlimit limit = saved_;
    limit.rlim_cur = std::min(bytes, saved_.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};
#endif

// The names in a folder, hidden ones included, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

}  // namespace testing_support
