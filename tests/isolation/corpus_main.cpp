// The back ends started in this process for the named functions; the chain
// runs in workers.
#include <gtest/gtest.h>

#include "core/CoreEnvironment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new CoreEnvironment);
  return RUN_ALL_TESTS();
}
