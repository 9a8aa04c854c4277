// The main of every test executable: runs a registered child function when started as a child,
// the GoogleTest suite otherwise.
#include <gtest/gtest.h>

#include "testing/child.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (korvel::testing::RunChildIfAsked(argc, argv, exitCode)) return exitCode;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
