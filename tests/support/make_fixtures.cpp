// Writes the flashers that the end-to-end comparison of two builds runs the program on (one of
// each kind of run), into the directory given: typed.exe (one typed piece), pieces.exe (three
// typed pieces of different sets), benq.exe (a BenQ image of 1 MiB), benqcut.exe (a BenQ image
// cut short by the end of the file) and plain.exe (no firmware at all).
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/flasher_builder.h"
#include "support/write_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fixtures DIRECTORY\n");
    return 2;
  }
  using romsift::testing::FlasherBuilder;
  const std::string dir = std::string(argv[1]) + "/";

  FlasherBuilder typed(400000, FlasherBuilder::Filler::Noise, 7);
  typed.typed_piece(1, 60001, 131072);

  FlasherBuilder pieces(1500000, FlasherBuilder::Filler::Noise, 11);
  pieces.typed_piece(1, 40001, 65536);
  pieces.typed_piece(2, 300001, 262144, true, 100);
  pieces.typed_piece(3, 900001, 131072);

  FlasherBuilder benq(1300000, FlasherBuilder::Filler::Noise, 13);
  benq.benq_run(150001, 32, {0, 5, 17});

  FlasherBuilder benqcut(200000, FlasherBuilder::Filler::Noise, 17);
  const romsift::Position behind = benqcut.benq_run(100001, 4);
  std::vector<std::uint8_t> cut = benqcut.take();
  cut.resize(static_cast<std::size_t>(behind - 1 - 1000));

  const FlasherBuilder plain(250000, FlasherBuilder::Filler::Noise, 19);

  using romsift::testing::write_file;
  try {
    write_file(dir + "typed.exe", typed.bytes());
    write_file(dir + "pieces.exe", pieces.bytes());
    write_file(dir + "benq.exe", benq.bytes());
    write_file(dir + "benqcut.exe", cut);
    write_file(dir + "plain.exe", plain.bytes());
  } catch (const std::runtime_error&) {
    return 1;
  }
  return 0;
}
