// The window's tests run on Qt's offscreen platform, from the programs'
// folder (where this program is built too), so that the window's default
// file name finds the sample as it does for the delivered program. The
// platform has two screens (screens.json): a wide one, where windows open,
// and a 1366 x 768 one.
#include <gtest/gtest.h>

#include "ProgramModules.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  // The window's chain in this process: these tests reach into the back
  // ends' state (unbinding FreeImage, a LibRaw that cannot start).
  ::setenv("KORVANE_ISOLATION", "off", 1);
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + KORVANE_TUTORIAL_SCREENS);
  std::filesystem::current_path(std::filesystem::canonical("/proc/self/exe").parent_path());
  ::testing::InitGoogleTest(&argc, argv);
  const Unit2::TProgramModules modules;
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
