#include "typed/typed_scan.h"

#include <optional>
#include <string>
#include <utility>

#include "benq/extractor.h"
#include "common/text.h"
#include "typed/piece_saver.h"
#include "typed/signatures.h"
#include "typed/window_search.h"

namespace romsift {

namespace {

/// A window whose start lies more than this before the end of the last piece saved is skipped.
constexpr Position kSkipMargin = 20009;

}  // namespace

WindowWalk typed_walk(const StartupValues& values) {
  const std::array<ByteView, 5>& patterns = typed_window_patterns();
  return {1, kTypedWindow, values.blocks, {patterns.begin(), patterns.end()}};
}

TypedScanResult typed_scan(StartupValues& values, SourcePass::Walk& windows) {
  Console& console = values.io.console;
  console.print_line("No generic firmware for new CD writer by Lite-ON found.");
  console.print_line("Now trying to search for some specific supported types.");
  console.print_line("Reading " + values.exefile.shown);

  NameForms output_name = values.epromfile;
  std::int64_t pieces_saved = 0;
  // The BenQ image goes to epromfile, over the first piece; pieces saved after it stay beside it.
  const auto extract = [&](Position marker) {
    RunOutcome outcome = extract_benq(values, marker);
    outcome.count = pieces_saved;
    return TypedScanResult{pieces_saved, outcome};
  };
  Position last_result = 0;
  // A window without a hit does nothing but its read, which the pass made; so only windows with
  // a hit are visited, in order.
  // The window's patterns: the four locators in table order, then the BenQ marker.
  const std::size_t benq = kSignatureTable.size();
  for (std::optional<WindowHits> hit = windows.next_hit(1, values.blocks); hit;
       hit = windows.next_hit(hit->window + 1, values.blocks)) {
    if (hit->start < last_result - kSkipMargin) continue;
    windows.join();
    for (std::size_t set = 0; set < kSignatureTable.size(); ++set) {
      if (hit->at[set] == 0) continue;
      const SignatureSet& signature = kSignatureTable[set];
      last_result =
          save_piece(values, signature.tail, output_name, hit->at[set], signature.trailer_marker);
      if (last_result == 0) continue;
      ++pieces_saved;
      // Every saved piece gets a name of its own: the last character counts up to 9, and the
      // tenth save is the last.
      std::optional<std::string> next = next_numbered_name(output_name.shown);
      if (!next) {
        // No name is left for another set of this window, but its BenQ marker still counts:
        // it hands the run to the extractor, which writes epromfile.
        if (hit->at[benq] > 0) return extract(hit->at[benq]);
        console.print_line(
            "This file appears to contain too many pieces of firmware. Maximum number of possible "
            "saves is 10. Please consider getting a whole new and better firmware file!");
        return {pieces_saved, RunOutcome{RunOutcome::Kind::TooManyPieces}};
      }
      output_name.shown = std::move(*next);
      output_name.typed.back() = output_name.shown.back();
    }
    if (hit->at[benq] > 0) return extract(hit->at[benq]);
  }
  return {pieces_saved, std::nullopt};
}

}  // namespace romsift
