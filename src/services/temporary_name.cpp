/*
 * Computes temporary names and their fallback random part from the arguments alone, so a retry
 * needs a changed input to get another name.
 */
#include "services/temporary_name.h"

namespace romsift {

std::string temporary_name(std::uint64_t process, std::uint64_t random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".romsift-" + std::to_string(process) + "-";
  // Highest digit first, leading zeros kept: 0x1F gives fourteen zeros, then "1f".
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(random >> shift) & 0xF];
  return name + ".tmp";
}

std::uint64_t fallback_random(std::uint64_t nanoseconds, std::uint64_t process,
                              std::uint64_t attempt) noexcept {
  // splitmix64's finaliser over the three inputs.
  std::uint64_t z = nanoseconds ^ (process << 32) ^ (attempt * 0x9E3779B97F4A7C15u);
  // Every step is reversible, so different attempts with equal clock and process values never
  // collide.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace romsift
