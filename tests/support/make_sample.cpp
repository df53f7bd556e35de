// Writes the sample flasher that README.md runs the program on: a plain DOS program's header,
// then code-like noise, 1200000 bytes in all, holding one generic image of 1 MiB at byte 100001,
// as a real Lite-ON flasher would.
#include <cstdio>
#include <stdexcept>

#include "support/flasher_builder.h"
#include "support/write_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 2;
  }
  romsift::testing::FlasherBuilder flasher(1200000);
  flasher.dos_header();
  flasher.generic_image(100001, 1048576);
  try {
    romsift::testing::write_file(argv[1], flasher.bytes());
  } catch (const std::runtime_error&) {
    return 1;
  }
  return 0;
}
