#pragma once

#include <cstdint>

#include "run/startup_values.h"

namespace romsift {

/// The typed scan's window: 20000 bytes plus 38 of overlap with the next.
inline constexpr Position kTypedWindow = 20038;

/// The second search: windows aligned to the start of the source, the four locators and the BenQ
/// marker in each, pieces saved under numbered names. Returns the pieces-saved count, unless the
/// BenQ extractor or the ten-save limit ends the program first.
std::int64_t typed_scan(StartupValues& values);

}  // namespace romsift
