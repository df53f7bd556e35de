#pragma once

#include "common/bytes.h"

namespace romsift {

/// "BENQ CD-RW UPGRADE" followed by twelve 00 bytes: 30 bytes in front of every BenQ chunk.
extern const ByteView kBenqMarker;

}  // namespace romsift
