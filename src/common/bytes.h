#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace romsift {

/// A 1-based byte position: the first byte of a file or text is 1, and a search that finds
/// nothing gives 0. Sizes and counts use the same 64-bit type.
using Position = std::int64_t;

/// Bytes as the searches see them: no character set, 00 is an ordinary byte.
using ByteView = std::span<const std::uint8_t>;

inline ByteView bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace romsift
