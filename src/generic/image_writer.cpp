/*
 * Saves a found generic image from the source as the run's output file, then ends the run with
 * ImageWritten.
 */
#include "generic/image_writer.h"

namespace romsift {

RunOutcome write_memblock(StartupValues& values, WorkingSequence memblock) {
  Files& files = values.io.files;
  Console& console = values.io.console;
  files.create_output(values.epromfile.typed);
  console.print_line("Writing to " + values.epromfile.shown);
  // copy_next gets only a size, so this 1-based start must be set first.
  files.source().seek_to(memblock.start);
  files.copy_next(memblock.size);
  files.commit_output();
  console.set_colour(Colour::Yellow);
  console.print_line("Done OK.");
  console.set_colour(Colour::LightGrey);
  return {RunOutcome::Kind::ImageWritten};
}

}  // namespace romsift
