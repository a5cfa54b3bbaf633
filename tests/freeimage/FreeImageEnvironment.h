// Starts the FreeImage back end for the tests as a program does, and stops it
// at the end.
#pragma once

#include <gtest/gtest.h>

#include "freeimage/FreeImageLoader.h"

class FreeImageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FreeImageLoader::InitializeFreeImageLoader(); }
  void TearDown() override { FreeImageLoader::FinalizeFreeImageLoader(); }
};
