#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "run/source_pass.h"
#include "run/startup_values.h"

namespace romsift {

/// The last 8 bytes of every generic image.
inline constexpr std::array<std::uint8_t, 8> kTypicalString = {'L', 'I', 'T', 'E',
                                                               'O', 'N', 'I', 'T'};
/// The first 4 bytes of the banks that the header chain examines.
inline constexpr std::array<std::uint8_t, 4> kMemoryHeader = {0x02, 0x00, 0x2E, 0x02};
/// The generic scan's window: 20000 bytes plus the typical string's length, so that a typical
/// string that does not fit wholly into one window lies wholly in the next.
inline constexpr Position kGenericWindow = 20008;
inline constexpr Position kBankSize = 65536;

/// A generic image found in the source: its size (a power of two, at least 64 KiB) and the
/// 1-based position of its first byte.
struct WorkingSequence {
  Position size = 0;
  Position start = 0;
  friend bool operator==(const WorkingSequence&, const WorkingSequence&) = default;
};

/// The generic scan's windows: aligned to the end of the source, the typical string in each.
WindowWalk generic_walk(const StartupValues& values);

/// The generic scan: the first typical string of each window in order, as the pass found them
/// (windows is the pass's walk of generic_walk), the one-bank test and the doubling chain of
/// header tests. Adds to values.typical_count.
std::optional<WorkingSequence> find_working_sequence(StartupValues& values,
                                                     SourcePass::Walk& windows);

}  // namespace romsift
