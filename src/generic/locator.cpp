#include "generic/locator.h"

namespace romsift {

namespace {

/// True when the 4 bytes at position p are the memory header; positions below 1 never are.
bool header_at(Files& files, Position p) {
  if (p < 1) return false;
  std::array<std::uint8_t, 4> bytes{};
  files.source().read_at(p, bytes);
  return bytes == kMemoryHeader;
}

}  // namespace

WindowWalk generic_walk(const StartupValues& values) {
  return {values.rem + 1, kGenericWindow, values.blocks, {ByteView(kTypicalString)}};
}

std::optional<WorkingSequence> find_working_sequence(StartupValues& values,
                                                     SourcePass::Walk& windows) {
  Files& files = values.io.files;
  values.io.console.print_line("Reading " + values.exefile.shown);
  // Only windows that hold the typical string do anything, so only they are visited; each
  // header test is made as its window comes, before any later window counts.
  for (std::optional<WindowHits> hit = windows.next_hit(1, values.blocks); hit;
       hit = windows.next_hit(hit->window + 1, values.blocks)) {
    ++values.typical_count;
    const Position end = hit->at[0] + static_cast<Position>(kTypicalString.size());
    if (!header_at(files, end - kBankSize)) continue;
    WorkingSequence found{kBankSize, end - kBankSize};
    // The chain has no bound of its own: it ends at the first missing header or before the
    // first byte of the file, which a 64-bit size always reaches.
    for (Position size = 2 * kBankSize; header_at(files, end - size); size *= 2) {
      found = {size, end - size};
    }
    windows.join();
    values.io.console.print_line("A working sequence with size of" + number_text(found.size) +
                                 " B has been found.");
    return found;
  }
  return std::nullopt;
}

}  // namespace romsift
