#pragma once

#include "run/startup_values.h"

namespace romsift {

/// The firmware bytes behind each BenQ marker.
inline constexpr Position kBenqChunk = 32768;
/// Bytes after a chunk in which the next marker is looked for.
inline constexpr Position kBenqProbe = 200;

/// Copies the chunks that follow the BenQ marker at position marker, chunk by chunk while the next
/// marker follows within 200 bytes, into epromfile; judges the size; ends the program with status
/// 0, or 2 when the verdict warns not to flash the file.
[[noreturn]] void extract_benq(StartupValues& values, Position marker);

}  // namespace romsift
