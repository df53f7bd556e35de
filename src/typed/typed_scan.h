#pragma once

#include <cstdint>

#include "run/source_pass.h"
#include "run/startup_values.h"

namespace romsift {

/// The typed scan's window: 20000 bytes plus 38 of overlap with the next.
inline constexpr Position kTypedWindow = 20038;

/// The typed scan's windows: aligned to the start of the source, the four locators and the BenQ
/// marker in each (window_search.h's order).
WindowWalk typed_walk(const StartupValues& values);

/// The second search: the windows in order as the pass found them (windows is the pass's walk of
/// typed_walk), pieces saved under numbered names. Returns the pieces-saved count, unless the
/// BenQ extractor or the ten-save limit ends the program first.
std::int64_t typed_scan(StartupValues& values, SourcePass::Walk& windows);

}  // namespace romsift
