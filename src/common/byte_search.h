#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/text.h"

namespace romsift {

/// The vector instructions a search runs on. The best one the processor has is chosen once, at
/// the first search; the others stay callable where the processor has them (for tests and
/// benchmarks). Simd128 is WebAssembly's 128-bit vectors, in the web build.
enum class SearchKernel { Scalar, Sse2, Avx2, Simd128 };

/// The kernel the searches use on this machine.
SearchKernel best_search_kernel() noexcept;
/// True when this build and this processor can run kernel.
bool search_kernel_available(SearchKernel kernel) noexcept;
/// "scalar", "sse2", "avx2" or "simd128".
const char* search_kernel_name(SearchKernel kernel) noexcept;

/// Receives the occurrences that PatternSet::find_each reports.
class OccurrenceSink {
 public:
  OccurrenceSink() = default;
  // A base of several sinks: a copy through it would slice the one behind it.
  OccurrenceSink(const OccurrenceSink&) = delete;
  OccurrenceSink& operator=(const OccurrenceSink&) = delete;
  OccurrenceSink(OccurrenceSink&&) = delete;
  OccurrenceSink& operator=(OccurrenceSink&&) = delete;

  /// Pattern k begins at 0-based offset at of the text. The sink may raise any entry of the
  /// search's from (never lower one) to make the search pass over later occurrences.
  virtual void found(std::size_t k, std::size_t at) = 0;

 protected:
  ~OccurrenceSink() = default;
};

/// A few patterns prepared for a search of a text in one pass. All patterns are filtered on the
/// bytes at the same two offsets, chosen to be rare in flashers (not 00 or FF when they have
/// others), by vector compares or table lookups over many positions at a time; each candidate is
/// confirmed by a compare of the whole pattern. The filter only decides where to look: every
/// result is exactly what find_text gives.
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

  /// Reports to sink every occurrence of pattern k in text that begins at or after 0-based
  /// offset from[k], for k < min(size(), from.size()), in ascending order of offset and, at one
  /// offset, of k; what the sink does to from counts for every occurrence not reported yet.
  /// Empty patterns are never reported. So it is the plain loop: for each offset at, for each k,
  /// if at >= from[k] and pattern k occurs at at, report (k, at); at every offset, in one pass.
  void find_each(ByteView text, std::span<std::size_t> from, OccurrenceSink& sink) const {
    find_each(text, from, sink, best_search_kernel());
  }
  void find_each(ByteView text, std::span<std::size_t> from, OccurrenceSink& sink,
                 SearchKernel kernel) const;

 private:
  std::array<ByteView, kMaxPatterns> patterns_{};
  std::size_t count_ = 0;
  // The filter offsets: a candidate for pattern k at p has text[p + lo_] == pattern k[lo_] and
  // text[p + hi_] == pattern k[hi_].
  std::size_t lo_ = 0;
  std::size_t hi_ = 0;
};

/// find_text on a chosen kernel, which must be available: the same answer on every kernel.
Position find_text(ByteView text, ByteView pattern, SearchKernel kernel) noexcept;

}  // namespace romsift
