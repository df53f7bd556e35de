/*
 * Finds the first hit of five typed patterns in one pass over a window.
 */
#include "support/typed_hits_reference.h"

namespace romsift::testing {

TypedHits find_typed_hits(ByteView window) noexcept {
  return find_typed_hits(window, best_search_kernel());
}

TypedHits find_typed_hits(ByteView window, SearchKernel kernel) noexcept {
  static const PatternSet set(typed_window_patterns());
  std::array<Position, 5> first{};
  set.find_first(window, first, kernel);
  TypedHits hits;
  // Results follow the pattern order: the locators come first, the BenQ hit at index 4.
  for (std::size_t k = 0; k < hits.locator.size(); ++k) hits.locator[k] = first[k];
  hits.benq = first[4];
  return hits;
}

}  // namespace romsift::testing
