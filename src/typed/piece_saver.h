#pragma once

#include <string>

#include "run/startup_values.h"

namespace romsift {

/// Bytes after a candidate piece in which its trailer marker is looked for.
inline constexpr Position kTrailerSpan = 18000;

/// Decides whether the locator hit at position hit starts a piece and of which size (64 KiB to
/// 2 MiB), and if so copies it to output_name in 16384-byte blocks. Returns hit + size, or 0 when
/// nothing was saved (then no file is touched).
Position save_piece(const StartupValues& values, ByteView tail, const NameForms& output_name,
                    Position hit, ByteView trailer_marker);

}  // namespace romsift
