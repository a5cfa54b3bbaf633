#include <gtest/gtest.h>

#include "CoreEnvironment.h"

#include <cstdlib>

int main(int argc, char** argv) {
  // The core's own chain, in this process: these tests reach into the back
  // ends' state (unbinding FreeImage, say). tests/isolation runs the chain in
  // workers.
  ::setenv("KORVANE_ISOLATION", "off", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new CoreEnvironment);
  return RUN_ALL_TESTS();
}
