/*
 * Runs the registered tests inside a WICEnvironment, which GoogleTest owns and deletes.
 */
#include <gtest/gtest.h>

#include "WICEnvironment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WICEnvironment);
  return RUN_ALL_TESTS();
}
