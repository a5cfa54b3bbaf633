// Shared by the tests that go through the exports: options records, corpus
// bytes, and a check that a test leaves no GDI object or file descriptor
// behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <string>

#include "TestSupport.h"
#include "c_client.h"

namespace library_testing {

inline TLoadOptionsEx Options(int32_t loaders = 7, int32_t width = 0, int32_t height = 0, int32_t keep = 1,
                              int32_t dontResize = 1, int32_t resampler = 5, int32_t jpegHint = 0,
                              int32_t cwb = 1, int32_t half = 0) {
  return TLoadOptionsEx{loaders, width, height, keep, dontResize, resampler, jpegHint, cwb, half};
}

inline TLoadResultEx Poisoned() { return TLoadResultEx{-7, -7, -7, -7, -7}; }

inline std::string Path(const std::string& relative) { return testing_support::Corpus(relative).string(); }

inline DWORD GdiObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }

// The descriptors a call may have left open. The library keeps its worker
// processes from one call to the next, each with a socket and two shared
// regions: those are its own, counted apart (tests/isolation bounds them).
inline bool WorkerDescriptor(const std::filesystem::path& fd) {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink(fd, error).string();
  if (target.starts_with("/memfd:korvane-region")) return true;
  int type = 0;
  socklen_t length = sizeof type;
  return target.starts_with("socket:") &&
         ::getsockopt(std::stoi(fd.filename().string()), SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
         type == SOCK_SEQPACKET;
}

inline size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    if (!WorkerDescriptor(entry.path())) ++count;
  return count;
}

// Every test of this fixture must give back its GDI objects and descriptors.
class NoResourcesLeft : public ::testing::Test {
 protected:
  void SetUp() override {
    gdi_ = GdiObjects();
    fds_ = OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(GdiObjects(), gdi_) << "GDI objects left behind";
    EXPECT_EQ(OpenDescriptors(), fds_) << "file descriptors left behind";
  }

 private:
  DWORD gdi_ = 0;
  size_t fds_ = 0;
};

// Loads and reads back through the C client; the bitmap is deleted.
inline ClientBitmap Read(HBITMAP bitmap) {
  ClientBitmap out{};
  client_read_and_delete(bitmap, &out);
  return out;
}

}  // namespace library_testing
