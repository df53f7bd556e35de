#pragma once

#include <cstdint>
#include <optional>

#include "run/run_outcome.h"
#include "run/source_pass.h"
#include "run/startup_values.h"

namespace romsift {

/// The typed scan's window: 20000 bytes plus 38 of overlap with the next.
inline constexpr Position kTypedWindow = 20038;

/// The typed scan's windows: aligned to the start of the source, the four locators and the BenQ
/// marker in each (window_search.h's order).
WindowWalk typed_walk(const StartupValues& values);

/// What the typed scan did: the pieces it saved, and the end of the run it reached before its
/// last window, if any (the BenQ extractor's verdict or the too-many stop).
struct [[nodiscard]] TypedScanResult {
  std::int64_t pieces_saved = 0;
  std::optional<RunOutcome> run_ended;
};

/// The second search: the windows in order as the pass found them (windows is the pass's walk of
/// typed_walk), pieces saved under numbered names. Stops at once when a window hands the run to
/// the BenQ extractor or a save uses the last name.
TypedScanResult typed_scan(StartupValues& values, SourcePass::Walk& windows);

}  // namespace romsift
