// The back ends started in this process for the named functions; the chain
// runs in workers.
#include <gtest/gtest.h>

#include "core/CoreEnvironment.h"

#include <cstdlib>

int main(int argc, char** argv) {
#ifndef _WIN32
  // The corpus comparison is about the pictures: a large RAW file that takes
  // longer than the default limit on a loaded machine or under a sanitizer
  // would fail isolated and pass in process. (The Windows tests set their
  // own short limits.)
  ::setenv("KORVANE_DECODE_TIMEOUT", "600", 1);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new CoreEnvironment);
  return RUN_ALL_TESTS();
}
