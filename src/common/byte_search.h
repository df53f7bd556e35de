#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/text.h"

namespace romsift {

/// The vector instructions a search runs on. The best one the processor has is chosen once, at
/// the first search; the others stay callable where the processor has them (for tests and
/// benchmarks).
enum class SearchKernel { Scalar, Sse2, Avx2 };

/// The kernel the searches use on this machine.
SearchKernel best_search_kernel() noexcept;
/// True when this build and this processor can run kernel.
bool search_kernel_available(SearchKernel kernel) noexcept;
/// "scalar", "sse2" or "avx2".
const char* search_kernel_name(SearchKernel kernel) noexcept;

/// A few patterns prepared for a search of a text in one pass. Each pattern is filtered on two of
/// its bytes, chosen to be rare in flashers (not 00 or FF when it has others), by vector compares
/// over many positions at a time; each candidate is confirmed by a compare of the whole pattern.
/// The filter only decides where to look: every result is exactly what find_text gives.
class PatternSet {
 public:
  static constexpr std::size_t kMaxPatterns = 8;

  /// At most kMaxPatterns patterns (the rest are ignored); the bytes they view must outlive the
  /// set.
  explicit PatternSet(std::span<const ByteView> patterns) noexcept;

  std::size_t size() const noexcept { return count_; }

  /// first[k] becomes the 1-based position of the first occurrence of pattern k in text, or 0,
  /// as find_text defines it, for k < min(size(), first.size()).
  void find_first(ByteView text, std::span<Position> first) const noexcept {
    find_first(text, first, best_search_kernel());
  }
  /// The same on a chosen kernel, which must be available.
  void find_first(ByteView text, std::span<Position> first, SearchKernel kernel) const noexcept;

  /// The two bytes a pattern is filtered on: text[p + lo] == a and text[p + hi] == b.
  struct PairFilter {
    std::size_t lo = 0;
    std::size_t hi = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
  };

 private:
  std::array<ByteView, kMaxPatterns> patterns_{};
  std::array<PairFilter, kMaxPatterns> filters_{};
  std::size_t count_ = 0;
};

/// find_text through the kernels: the first occurrence of one pattern.
Position search_first(ByteView text, ByteView pattern) noexcept;
Position search_first(ByteView text, ByteView pattern, SearchKernel kernel) noexcept;

}  // namespace romsift
