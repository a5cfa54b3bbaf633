// Starts the back ends in the order the programs do, and stops them in
// reverse.
#pragma once

#include <gtest/gtest.h>

#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "wic/WICImageLoader.h"

class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    FreeImageLoader::InitializeFreeImageLoader();
    WICImageLoader::InitializeWICImageLoader();
    LibRawLoader::InitializeLibRawLoader();
  }
  void TearDown() override {
    LibRawLoader::FinalizeLibRawLoader();
    WICImageLoader::FinalizeWICImageLoader();
    FreeImageLoader::FinalizeFreeImageLoader();
  }
};
