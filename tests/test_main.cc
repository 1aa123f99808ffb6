// The main of every test program: the real host installed, as a program's
// main installs it, before the tests run.

#include <gtest/gtest.h>

#include "common/host.h"

int main(int argc, char** argv) {
  SetHost(Host::Real());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
