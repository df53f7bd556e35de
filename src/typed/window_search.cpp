/*
 * Builds one pattern array on the first call and returns it from then on.
 */
#include "typed/window_search.h"

#include "benq/marker.h"
#include "typed/signatures.h"

namespace romsift {

const std::array<ByteView, 5>& typed_window_patterns() noexcept {
  // typed_scan takes hits 0 to 3 as table rows and hit 4 as the BenQ marker.
  static const std::array<ByteView, 5> patterns = {
      kSignatureTable[0].locator, kSignatureTable[1].locator, kSignatureTable[2].locator,
      kSignatureTable[3].locator, kBenqMarker};
  return patterns;
}

}  // namespace romsift
