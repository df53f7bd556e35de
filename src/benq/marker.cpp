/*
 * Defines the marker's bytes once, as a static array behind a view.
 */
#include "benq/marker.h"

#include <cstdint>

namespace romsift {

namespace {

// The 18 characters leave twelve elements, which the language sets to 00.
constexpr std::uint8_t kBenq[30] = {'B', 'E', 'N', 'Q', ' ', 'C', 'D', '-', 'R',
                                    'W', ' ', 'U', 'P', 'G', 'R', 'A', 'D', 'E'};

}  // namespace

const ByteView kBenqMarker{kBenq};

}  // namespace romsift
