#pragma once

#include <array>

#include "common/bytes.h"

namespace romsift {

/// The first positions (1-based, 0 for none) in one typed-scan window of the four signature
/// sets' locators, in table order, and of the BenQ marker.
struct TypedHits {
  std::array<Position, 4> locator{};
  Position benq = 0;
};

/// The four locators in table order, then the BenQ marker: the patterns of the typed scan's
/// windows in the source pass.
const std::array<ByteView, 5>& typed_window_patterns() noexcept;

}  // namespace romsift
