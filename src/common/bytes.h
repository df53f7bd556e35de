#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace romsift {

/// A byte position in a file, counted from 1 for the first byte. Sizes and counts use it too.
using Position = std::int64_t;

/// Bytes as the searches see them: no character set, 00 is an ordinary byte.
using ByteView = std::span<const std::uint8_t>;

inline ByteView bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace romsift
