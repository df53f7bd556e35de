#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace romsift {

/// A fast 64-bit hash of a stream of bytes, the same however the stream is cut into pieces: four
/// lanes of eight bytes each, mixed by multiplication and rotation. It tells bytes that changed
/// between two reads; it is no defence against bytes chosen to collide.
class ContentHash {
 public:
  /// Adds bytes to the end of the stream.
  void add(ByteView bytes) noexcept;
  /// The hash of the stream added so far.
  std::uint64_t value() const noexcept;

 private:
  static constexpr std::size_t kStripe = 32;

  /// Mixes count whole stripes into the lanes.
  void mix_stripes(const std::uint8_t* stripes, std::size_t count) noexcept;

  std::array<std::uint64_t, 4> lanes_ = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu,
                                         0x165667B19E3779F9u, 0x85EBCA77C2B2AE63u};
  /// The bytes of a stripe not yet whole.
  std::array<std::uint8_t, kStripe> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace romsift
