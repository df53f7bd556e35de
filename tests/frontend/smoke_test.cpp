/*
 * Runs the whole program once over a 300000-byte flasher and expects the 262144-byte image at
 * position 37857 to come out as fw.bin.
 */
#include <gtest/gtest.h>

#include "support/flasher_builder.h"
#include "support/harness.h"

namespace romsift::testing {
namespace {

TEST(Smoke, ExtractsGenericImage) {
  ProgramRun p;
  FlasherBuilder flasher(300000);
  flasher.generic_image(37857, 262144);
  const auto bytes = flasher.bytes();
  p.fs.add_file("fw.exe", flasher.take());
  EXPECT_EQ(p.run("fw.exe fw.bin"), 0);
  EXPECT_EQ(p.fs.contents("fw.bin"), slice(bytes, 37857, 262144));
}

}  // namespace
}  // namespace romsift::testing
