// Starts the imaging-component back end for the tests as a program does, and
// stops it at the end.
#pragma once

#include <gtest/gtest.h>

#include "wic/WICImageLoader.h"

class WICEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { WICImageLoader::InitializeWICImageLoader(); }
  void TearDown() override { WICImageLoader::FinalizeWICImageLoader(); }
};
