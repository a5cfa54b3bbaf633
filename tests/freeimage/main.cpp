/*
 * Runs the tests with the FreeImage back end started around them.
 */
#include <gtest/gtest.h>

#include "FreeImageEnvironment.h"

// GoogleTest owns and deletes the environment.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new FreeImageEnvironment);
  return RUN_ALL_TESTS();
}
