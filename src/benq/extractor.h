#pragma once

#include "run/run_outcome.h"
#include "run/startup_values.h"

namespace romsift {

/// The firmware bytes behind each BenQ marker.
inline constexpr Position kBenqChunk = 32768;
/// Bytes after a chunk in which the next marker is looked for.
inline constexpr Position kBenqProbe = 200;

/// Copies the chunks that follow the BenQ marker at position marker, chunk by chunk while the next
/// marker follows within 200 bytes, into epromfile; commits it and judges the size. The run ends
/// on the verdict: sound, or a warning not to flash the file.
RunOutcome extract_benq(StartupValues& values, Position marker);

}  // namespace romsift
