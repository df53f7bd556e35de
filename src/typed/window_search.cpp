#include "typed/window_search.h"

#include "benq/marker.h"
#include "common/byte_search.h"
#include "typed/signatures.h"

namespace romsift {

namespace {

/// The five patterns searched together in one pass.
const PatternSet& typed_patterns() noexcept {
  static const PatternSet set(typed_window_patterns());
  return set;
}

}  // namespace

const std::array<ByteView, 5>& typed_window_patterns() noexcept {
  static const std::array<ByteView, 5> patterns = {
      kSignatureTable[0].locator, kSignatureTable[1].locator, kSignatureTable[2].locator,
      kSignatureTable[3].locator, kBenqMarker};
  return patterns;
}

TypedHits find_typed_hits(ByteView window) noexcept {
  return find_typed_hits(window, best_search_kernel());
}

TypedHits find_typed_hits(ByteView window, SearchKernel kernel) noexcept {
  std::array<Position, 5> first{};
  typed_patterns().find_first(window, first, kernel);
  TypedHits hits;
  for (std::size_t set = 0; set < hits.locator.size(); ++set) hits.locator[set] = first[set];
  hits.benq = first[4];
  return hits;
}

}  // namespace romsift
