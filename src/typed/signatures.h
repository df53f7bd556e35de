#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"

namespace romsift {

/// The byte strings that recognise one kind of typed piece.
struct SignatureSet {
  /// Found in a scan window; a piece begins with it.
  ByteView locator;
  /// The last bytes of a piece of acceptable size.
  ByteView tail;
  /// Looked for in the 18000 bytes after a candidate piece; may be empty (always found).
  ByteView trailer_marker;
};

/// The four signature sets, in the order the typed scan tries them.
extern const std::array<SignatureSet, 4> kSignatureTable;

}  // namespace romsift
