// A program that asks the library to start its first worker while it loads:
// the worker is there before the first call and serves it, and none is
// started when the program decodes in process.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "WorkerProcesses.h"
#include "library/KorvaneLibrary.h"
#include "win32/kernel.h"

extern "C" const int KorvaneStartWorkerAtLoad = 1;

namespace {

using isolation_testing::Workers;

// Taken while this program initialises, after the library has loaded and
// before any call into it.
const std::vector<pid_t> AtStart = Workers();

constexpr std::string_view CountFlag = "--workers-at-start";

// How many workers a fresh copy of this program had at its start, with
// `environment` ("NAME=value") added.
std::string WorkersAtStartOfCopy(const std::string& environment) {
  const std::string command = "env " + environment + " /proc/" + std::to_string(::getpid()) + "/exe " +
                              std::string(CountFlag);
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (pipe == nullptr) return "no copy started";
  std::array<char, 64> text{};
  const size_t read = std::fread(text.data(), 1, text.size() - 1, pipe.get());
  return std::string(text.data(), read);
}

TEST(EarlyWorker, StartedAtLoadServesTheFirstCall) {
  ASSERT_EQ(AtStart.size(), 1u);
  const std::u16string name = testing_support::U16(testing_support::Corpus("png/misc/vips-sample.png"));
  const HBITMAP bitmap = KVN_LoadImage(name.c_str());
  ASSERT_NE(bitmap, nullptr);
  DeleteObject(bitmap);
  EXPECT_EQ(Workers(), AtStart);
}

TEST(EarlyWorker, NoneForAProgramThatDecodesInProcess) {
  EXPECT_EQ(WorkersAtStartOfCopy("KORVANE_ISOLATION=on"), "1");
  EXPECT_EQ(WorkersAtStartOfCopy("KORVANE_ISOLATION=off"), "0");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == CountFlag) {
    std::printf("%zu", AtStart.size());
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
