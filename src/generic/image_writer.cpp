#include "generic/image_writer.h"

#include <vector>

namespace romsift {

RunOutcome write_memblock(StartupValues& values, WorkingSequence memblock) {
  Files& files = values.io.files;
  Console& console = values.io.console;
  files.create_output(values.epromfile.typed, values.length);
  console.print_line("Writing to " + values.epromfile.shown);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kCopyBlock));
  for (Position offset = 0; offset < memblock.size; offset += kCopyBlock) {
    files.read_at(FileNumber::Source, memblock.start + offset, block);
    files.write_next(FileNumber::Output, block);
  }
  files.commit_output();
  console.set_colour(Colour::Yellow);
  console.print_line("Done OK.");
  console.set_colour(Colour::LightGrey);
  return {RunOutcome::Kind::ImageWritten};
}

}  // namespace romsift
