#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>

#include "common/byte_search.h"
#include "common/text.h"

namespace romsift {

/// Kernels print by name in test names and failure messages.
inline void PrintTo(SearchKernel kernel, std::ostream* out) {
  *out << search_kernel_name(kernel);
}

namespace testing {

/// The definition itself, independent of the code under test: the first 1-based start where every
/// byte of pattern equals text, or 0.
inline Position plain_find(ByteView text, ByteView pattern) {
  if (text.empty()) return 0;
  if (pattern.empty()) return 1;
  for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    if (std::equal(pattern.begin(), pattern.end(),
                   text.begin() + static_cast<std::ptrdiff_t>(at))) {
      return static_cast<Position>(at) + 1;
    }
  }
  return 0;
}

}  // namespace testing
}  // namespace romsift
