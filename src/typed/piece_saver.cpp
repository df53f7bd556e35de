#include "typed/piece_saver.h"

#include <algorithm>
#include <vector>

#include "run/startup_values.h"

namespace romsift {

Position save_piece(const StartupValues& values, ByteView tail, const NameForms& output_name,
                    Position hit, ByteView trailer_marker) {
  Services& io = values.io;
  Files& files = io.files;
  SourceFile& source = files.source();
  const Position length = values.length;
  const Position tail_length = static_cast<Position>(tail.size());
  std::vector<std::uint8_t> tail_bytes(tail.size());
  std::vector<std::uint8_t> trailer(static_cast<std::size_t>(kTrailerSpan));
  Position size = 0;
  for (Position candidate = 65536; candidate <= 2097152; candidate *= 2) {
    const Position c = hit + candidate - tail_length;
    if (c > length) continue;
    source.read_at(c, tail_bytes);
    if (!std::equal(tail_bytes.begin(), tail_bytes.end(), tail.begin(), tail.end())) continue;
    size = candidate;
    source.read_at(hit + candidate, trailer);
    // A 64 KiB candidate never ends the search, whatever follows it.
    if (find_text(trailer, trailer_marker) > 0 && candidate > 65536) break;
  }
  if (size == 0) return 0;

  // Only the first piece goes to the name typed; the later ones' numbered names are the run's.
  files.create_output(output_name.typed, output_name.typed == values.epromfile.typed
                                             ? OutputName::Typed
                                             : OutputName::Numbered);
  source.seek_to(hit);
  files.copy_next(size);
  files.commit_output();
  io.console.set_colour(Colour::LightGreen);
  io.console.print_line("A piece of firmware has been saved to " + output_name.shown);
  return hit + size;
}

}  // namespace romsift
