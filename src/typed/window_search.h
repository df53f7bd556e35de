#pragma once

#include <array>

#include "common/bytes.h"

namespace romsift {

/// The four locators in table order, then the BenQ marker: the patterns of the typed scan's
/// windows in the source pass.
const std::array<ByteView, 5>& typed_window_patterns() noexcept;

}  // namespace romsift
