/*
 * Follows a chain of BenQ markers through the source and joins the chunks behind them into one
 * output file. The output is created before the first copy and committed once the chain ends; only
 * then are the chunk count and the end of the source judged. The loop works through the source's
 * current position, so its seeks, copies and reads must stay in this order.
 */
#include "benq/extractor.h"

#include <vector>

#include "benq/marker.h"

namespace romsift {

namespace {

// Accepts 65536 doubled up to 2097152, which is 2, 4, 8, 16, 32 or 64 chunks. A single chunk or
// three, 98304 bytes, is refused.
bool is_credible(Position size) {
  for (Position credible = 65536; credible <= 2097152; credible *= 2) {
    if (size == credible) return true;
  }
  return false;
}

}  // namespace

RunOutcome extract_benq(StartupValues& values, Position marker) {
  Files& files = values.io.files;
  Console& console = values.io.console;
  const Position marker_length = static_cast<Position>(kBenqMarker.size());
  SourceFile& source = files.source();
  files.create_output(values.epromfile.typed);
  console.print_line("BENQ Detected. Writing to " + values.epromfile.shown);
  source.seek_to(marker + marker_length);

  std::vector<std::uint8_t> probe(static_cast<std::size_t>(kBenqProbe));
  Position chunks = 0;
  bool completed_with_zeros = false;
  while (true) {
    ++chunks;
    const Position chunk_start = source.file_position() + 1;
    // Must be tested before the copy moves the position. A chunk starting at 92829 needs bytes up
    // to 125596, so a source of 120000 bytes sets the flag, which then stays set.
    if (chunk_start + kBenqChunk - 1 > values.length) completed_with_zeros = true;
    files.copy_next(kBenqChunk);
    const Position p = source.file_position();
    source.read_next(probe);
    const Position g = find_text(probe, kBenqMarker);
    if (g == 0) break;
    // p counts the bytes before the probe and g is 1-based within it, so the marker starts at p +
    // g. With p = 82798 and a gap of 17, g is 18, the marker is at 82816 and the next chunk at
    // 82846.
    source.seek_to(p + g + marker_length);
  }
  files.commit_output();

  console.set_colour(Colour::Yellow);
  const Position size = chunks * kBenqChunk;
  const bool credible = is_credible(size);
  if (!credible) {
    console.print_line("WARNING! File size" + number_text(size) + " is not credible.");
  }
  // A chunk completed with 00 bytes is not firmware that the source holds: never call it extracted.
  if (completed_with_zeros) console.print_line("WARNING! The source EXE ends inside the firmware.");
  if (!credible || completed_with_zeros) {
    console.print_line("I do not recommend flashing this file. The source EXE may be corrupted.");
  } else {
    console.print_line("BENQ firmware is extracted. FileSize is" + number_text(size));
  }
  console.set_colour(Colour::LightGrey);
  // The file stays written, but a warning verdict must stop a script that would flash it.
  if (!credible || completed_with_zeros) return {RunOutcome::Kind::BenqDoNotFlash};
  return {RunOutcome::Kind::BenqExtracted};
}

}  // namespace romsift
