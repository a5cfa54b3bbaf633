// Starts the LibRaw back end for the tests as a program does, and stops it at
// the end.
#pragma once

#include <gtest/gtest.h>

#include "libraw/LibRawLoader.h"

class LibRawEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { LibRawLoader::InitializeLibRawLoader(); }
  void TearDown() override { LibRawLoader::FinalizeLibRawLoader(); }
};
