/*
 * Runs all registered tests inside a LibRawEnvironment, which GoogleTest then owns.
 */
#include <gtest/gtest.h>

#include "LibRawEnvironment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new LibRawEnvironment);
  return RUN_ALL_TESTS();
}
