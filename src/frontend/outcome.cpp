#include "frontend/outcome.h"

namespace romsift {

RunOutcome report_outcome(Services& io, std::int64_t pieces_saved, std::int64_t typical_count,
                          const std::string& exefile) {
  // A verdict over a source rewritten under the run would judge neither file.
  io.files.check_source_unchanged();
  Console& console = io.console;
  if (pieces_saved > 0) {
    console.set_colour(Colour::Yellow);
    if (pieces_saved == 1) {
      console.print_line("Congratulations! The file is extracted.");
    } else {
      console.print_line(count_text(pieces_saved) + " binary files have been created.");
      console.print_line("Usually, the last one is the newest. But be very careful!");
      console.set_colour(Colour::Red);
      console.print_line("I shall take no responsibility for any hardware damage!");
      console.set_colour(Colour::LightGrey);
      console.print_line("This happens when more CD-writers' revisions are supported");
      console.print_line("by a single EXE file. A wrong choice shouldn't damage anything.");
    }
    console.set_colour(Colour::LightGrey);
  } else if (typical_count == 0) {
    console.print_line("The file " + exefile + " doesn't contain any Lite-ON Firmware. Sorry...");
  } else if (typical_count == 1) {
    console.print_line("The file " + exefile +
                       " contains a typical string for firmware file, but it doesn't contain valid "
                       "memory headers per 64 kB!");
  } else {
    console.print_line("The file " + exefile + " contains" + count_text(typical_count) +
                       " typical strings, but none of them fits to valid memory headers!");
  }
  if (pieces_saved > 0) return {RunOutcome::Kind::PiecesSaved, pieces_saved};
  return {RunOutcome::Kind::NothingFound};
}

}  // namespace romsift
