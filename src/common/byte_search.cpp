#include "common/byte_search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define ROMSIFT_SEARCH_X86 1
#include <immintrin.h>
#else
#define ROMSIFT_SEARCH_X86 0
#endif

namespace romsift {

namespace {

using PairFilter = PatternSet::PairFilter;
constexpr std::size_t kMax = PatternSet::kMaxPatterns;

/// Every kernel looks at blocks of this many positions.
constexpr std::size_t kBlock = 64;

/// Finds the first block of positions in [from, end) where some filter matches. Returns the
/// block's first position with mask bit i set for each candidate position start + i; or, when
/// no full block is left, the first position it did not look at, with mask 0. Every load stays
/// below end + the largest hi of the filters.
using NextBlock = std::size_t (*)(const std::uint8_t* text, std::size_t from, std::size_t end,
                                  const PairFilter* filters, std::size_t count,
                                  std::uint64_t* mask);

std::size_t next_block_scalar(const std::uint8_t* text, std::size_t from, std::size_t end,
                              const PairFilter* filters, std::size_t count, std::uint64_t* mask) {
  std::size_t at = from;
  for (; at + kBlock <= end; at += kBlock) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      for (std::size_t k = 0; k < count; ++k) {
        const PairFilter& f = filters[k];
        if (text[at + i + f.lo] == f.a && text[at + i + f.hi] == f.b) bits |= std::uint64_t{1} << i;
      }
    }
    if (bits != 0) {
      *mask = bits;
      return at;
    }
  }
  *mask = 0;
  return at;
}

#if ROMSIFT_SEARCH_X86

std::size_t next_block_sse2(const std::uint8_t* text, std::size_t from, std::size_t end,
                            const PairFilter* filters, std::size_t count, std::uint64_t* mask) {
  __m128i a[kMax];
  __m128i b[kMax];
  for (std::size_t k = 0; k < count; ++k) {
    a[k] = _mm_set1_epi8(static_cast<char>(filters[k].a));
    b[k] = _mm_set1_epi8(static_cast<char>(filters[k].b));
  }
  std::size_t at = from;
  for (; at + kBlock <= end; at += kBlock) {
    __m128i hit[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* lo = text + at + filters[k].lo;
      const std::uint8_t* hi = text + at + filters[k].hi;
      for (std::size_t part = 0; part < 4; ++part) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + 16 * part));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + 16 * part));
        hit[part] = _mm_or_si128(hit[part],
                                 _mm_and_si128(_mm_cmpeq_epi8(x, a[k]), _mm_cmpeq_epi8(y, b[k])));
      }
    }
    const __m128i any = _mm_or_si128(_mm_or_si128(hit[0], hit[1]), _mm_or_si128(hit[2], hit[3]));
    if (_mm_movemask_epi8(any) != 0) {
      std::uint64_t bits = 0;
      for (std::size_t part = 0; part < 4; ++part) {
        bits |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(hit[part]))}
                << (16 * part);
      }
      *mask = bits;
      return at;
    }
  }
  *mask = 0;
  return at;
}

__attribute__((target("avx2"))) std::size_t next_block_avx2(const std::uint8_t* text,
                                                            std::size_t from, std::size_t end,
                                                            const PairFilter* filters,
                                                            std::size_t count,
                                                            std::uint64_t* mask) {
  __m256i a[kMax];
  __m256i b[kMax];
  for (std::size_t k = 0; k < count; ++k) {
    a[k] = _mm256_set1_epi8(static_cast<char>(filters[k].a));
    b[k] = _mm256_set1_epi8(static_cast<char>(filters[k].b));
  }
  std::size_t at = from;
  for (; at + kBlock <= end; at += kBlock) {
    __m256i hit0 = _mm256_setzero_si256();
    __m256i hit1 = _mm256_setzero_si256();
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* lo = text + at + filters[k].lo;
      const std::uint8_t* hi = text + at + filters[k].hi;
      const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo));
      const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi));
      const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + 32));
      const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + 32));
      hit0 = _mm256_or_si256(
          hit0, _mm256_and_si256(_mm256_cmpeq_epi8(x0, a[k]), _mm256_cmpeq_epi8(y0, b[k])));
      hit1 = _mm256_or_si256(
          hit1, _mm256_and_si256(_mm256_cmpeq_epi8(x1, a[k]), _mm256_cmpeq_epi8(y1, b[k])));
    }
    const __m256i any = _mm256_or_si256(hit0, hit1);
    if (_mm256_testz_si256(any, any) == 0) {
      const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit0));
      const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit1));
      *mask = std::uint64_t{low} | std::uint64_t{high} << 32;
      return at;
    }
  }
  *mask = 0;
  return at;
}

#endif  // ROMSIFT_SEARCH_X86

NextBlock kernel_function(SearchKernel kernel) noexcept {
#if ROMSIFT_SEARCH_X86
  switch (kernel) {
    case SearchKernel::Avx2: return next_block_avx2;
    case SearchKernel::Sse2: return next_block_sse2;
    case SearchKernel::Scalar: break;
  }
#else
  (void)kernel;
#endif
  return next_block_scalar;
}

SearchKernel detect_kernel() noexcept {
#if ROMSIFT_SEARCH_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SearchKernel::Avx2;
  return SearchKernel::Sse2;
#else
  return SearchKernel::Scalar;
#endif
}

/// How often a byte stands in flashers, roughly: 00 and FF fill padding and erased flash; small
/// numbers, their negatives and the space fill code and text. The filter prefers rare bytes.
int commonness(std::uint8_t byte) noexcept {
  if (byte == 0x00 || byte == 0xFF) return 3;
  if (byte <= 0x0F || byte >= 0xF0 || byte == 0x20) return 1;
  return 0;
}

/// The two filter bytes of a non-empty pattern: the rarest byte (first of equals), and the
/// rarest other one (last of equals), preferring a value unlike the first.
PairFilter choose_filter(ByteView pattern) noexcept {
  std::size_t lo = 0;
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    if (commonness(pattern[i]) < commonness(pattern[lo])) lo = i;
  }
  std::size_t hi = lo;
  int best = 1 << 20;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (i == lo) continue;
    const int score = 2 * commonness(pattern[i]) + (pattern[i] == pattern[lo] ? 1 : 0);
    if (score <= best) {
      best = score;
      hi = i;
    }
  }
  PairFilter f;
  f.lo = std::min(lo, hi);
  f.hi = std::max(lo, hi);
  f.a = pattern[f.lo];
  f.b = pattern[f.hi];
  return f;
}

/// A pattern still looked for in the current search.
struct Open {
  ByteView pattern;
  PairFilter filter;
  Position* result;
};

bool occurs_at(const Open& open, const std::uint8_t* text, std::size_t n, std::size_t at) noexcept {
  const std::size_t size = open.pattern.size();
  if (size > n - at) return false;
  if (text[at + open.filter.lo] != open.filter.a || text[at + open.filter.hi] != open.filter.b) {
    return false;
  }
  return std::memcmp(text + at, open.pattern.data(), size) == 0;
}

/// Checks the open patterns at one position; records and drops those that occur there.
void confirm(Open* open, std::size_t& live, const std::uint8_t* text, std::size_t n,
             std::size_t at) noexcept {
  for (std::size_t k = 0; k < live;) {
    if (occurs_at(open[k], text, n, at)) {
      *open[k].result = static_cast<Position>(at) + 1;
      open[k] = open[--live];
    } else {
      ++k;
    }
  }
}

}  // namespace

SearchKernel best_search_kernel() noexcept {
  static const SearchKernel kernel = detect_kernel();
  return kernel;
}

bool search_kernel_available(SearchKernel kernel) noexcept {
  switch (kernel) {
    case SearchKernel::Scalar: return true;
    case SearchKernel::Sse2: return ROMSIFT_SEARCH_X86 != 0;
    case SearchKernel::Avx2: return best_search_kernel() == SearchKernel::Avx2;
  }
  return false;
}

const char* search_kernel_name(SearchKernel kernel) noexcept {
  switch (kernel) {
    case SearchKernel::Scalar: return "scalar";
    case SearchKernel::Sse2: return "sse2";
    case SearchKernel::Avx2: return "avx2";
  }
  return "?";
}

PatternSet::PatternSet(std::span<const ByteView> patterns) noexcept
    : count_(std::min(patterns.size(), kMaxPatterns)) {
  for (std::size_t k = 0; k < count_; ++k) {
    patterns_[k] = patterns[k];
    if (!patterns[k].empty()) filters_[k] = choose_filter(patterns[k]);
  }
}

void PatternSet::find_first(ByteView text, std::span<Position> first,
                            SearchKernel kernel) const noexcept {
  const std::size_t n = text.size();
  const std::uint8_t* data = text.data();
  std::array<Open, kMax> open{};
  std::size_t live = 0;
  const std::size_t count = std::min(count_, first.size());
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t size = patterns_[k].size();
    if (n == 0 || size > n) {
      first[k] = 0;
    } else if (size == 0) {
      first[k] = 1;
    } else {
      first[k] = 0;
      open[live++] = {patterns_[k], filters_[k], &first[k]};
    }
  }

  const NextBlock next_block = kernel_function(kernel);
  std::array<PairFilter, kMax> filters{};
  std::size_t at = 0;
  while (live > 0) {
    // Vector loads for position p reach p + hi; the last start of the shortest pattern bounds
    // where a hit can begin.
    std::size_t reach = 0;
    std::size_t shortest = n;
    for (std::size_t k = 0; k < live; ++k) {
      filters[k] = open[k].filter;
      reach = std::max(reach, open[k].filter.hi);
      shortest = std::min(shortest, open[k].pattern.size());
    }
    const std::size_t end = std::min(n - reach, n - shortest + 1);
    std::uint64_t mask = 0;
    at = next_block(data, at, end, filters.data(), live, &mask);
    if (mask == 0) break;
    // Candidates in ascending order, so the first confirmed one is the first occurrence.
    for (std::uint64_t bits = mask; bits != 0 && live > 0; bits &= bits - 1) {
      confirm(open.data(), live, data, n, at + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    at += kBlock;
  }
  // The positions no full block covered, one by one.
  for (; live > 0 && at < n; ++at) confirm(open.data(), live, data, n, at);
}

Position search_first(ByteView text, ByteView pattern) noexcept {
  return search_first(text, pattern, best_search_kernel());
}

Position search_first(ByteView text, ByteView pattern, SearchKernel kernel) noexcept {
  const PatternSet set(std::span<const ByteView>(&pattern, 1));
  Position first = 0;
  set.find_first(text, std::span<Position>(&first, 1), kernel);
  return first;
}

}  // namespace romsift
