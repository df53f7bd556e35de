#include "typed/window_search.h"

#include "typed/signatures.h"

namespace romsift {

TypedHits find_typed_hits(ByteView window) noexcept {
  TypedHits hits;
  for (std::size_t set = 0; set < kSignatureTable.size(); ++set) {
    hits.locator[set] = find_text(window, kSignatureTable[set].locator);
  }
  hits.benq = find_text(window, kBenqMarker);
  return hits;
}

}  // namespace romsift
