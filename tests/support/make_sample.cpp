// Writes the sample flasher that README.md runs the program on: a plain DOS program's header,
// then code-like noise, 1200000 bytes in all, holding one generic image of 1 MiB at byte 100001,
// as a real Lite-ON flasher would. "make_sample --image" prints where the image lies (its 1-based
// start and its length), for the scripts that check the program's output against it.
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "support/flasher_builder.h"
#include "support/sample_flasher.h"
#include "support/write_file.h"

using romsift::testing::kSampleImageSize;
using romsift::testing::kSampleImageStart;
using romsift::testing::kSampleSize;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT | make_sample --image\n");
    return 2;
  }
  if (std::string_view(argv[1]) == "--image") {
    std::printf("%lld %lld\n", static_cast<long long>(kSampleImageStart),
                static_cast<long long>(kSampleImageSize));
    return 0;
  }
  romsift::testing::FlasherBuilder flasher(kSampleSize);
  flasher.dos_header();
  flasher.generic_image(kSampleImageStart, kSampleImageSize);
  try {
    romsift::testing::write_file(argv[1], flasher.bytes());
  } catch (const std::runtime_error&) {
    return 1;
  }
  return 0;
}
