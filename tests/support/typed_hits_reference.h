#pragma once

#include <array>

#include "common/byte_search.h"
#include "typed/window_search.h"

namespace romsift::testing {

/// The first positions (1-based, 0 for none) in one typed-scan window of the four signature
/// sets' locators, in table order, and of the BenQ marker.
struct TypedHits {
  std::array<Position, 4> locator{};
  Position benq = 0;
};

/// One typed-scan window searched on its own for the five patterns of typed_window_patterns() in
/// one pass, as the source pass searches them; each result means exactly what find_text of that
/// pattern on the window gives.
TypedHits find_typed_hits(ByteView window) noexcept;
/// The same on a chosen search kernel, which must be available.
TypedHits find_typed_hits(ByteView window, SearchKernel kernel) noexcept;

}  // namespace romsift::testing
