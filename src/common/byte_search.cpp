#include "common/byte_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#define ROMSIFT_SEARCH_X86 1
#define ROMSIFT_SEARCH_SSE2 1
#include <immintrin.h>
// glibc's own record of the processor's features, where the C library has one.
#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// The header spells its functions' type _Bool, which clang does not take in C++.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier,cppcoreguidelines-macro-usage)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define ROMSIFT_GLIBC_CPU_FEATURES 1
#endif
#elif defined(__wasm_simd128__) && defined(__SSE2__)
// WebAssembly's 128-bit vectors, through Emscripten's SSE2 intrinsics (-msimd128 -msse2).
#define ROMSIFT_SEARCH_X86 0
#define ROMSIFT_SEARCH_SSE2 1
#include <emmintrin.h>
#else
#define ROMSIFT_SEARCH_X86 0
#define ROMSIFT_SEARCH_SSE2 0
#endif

#if defined(__wasm_simd128__)
#define ROMSIFT_SEARCH_SIMD128 1
#include <wasm_simd128.h>
#else
#define ROMSIFT_SEARCH_SIMD128 0
#endif

namespace romsift {

namespace {

constexpr std::size_t kMax = PatternSet::kMaxPatterns;

/// Every kernel looks at blocks of this many positions.
constexpr std::size_t kBlock = 64;

/// The filter of the patterns still looked for: at a candidate position p of pattern k,
/// text[p + lo] == a[k] and text[p + hi] == b[k].
struct Filter {
  std::size_t lo = 0;
  std::size_t hi = 0;
  std::size_t count = 0;
  std::array<std::uint8_t, kMax> a{};
  std::array<std::uint8_t, kMax> b{};
  // The same as nibble tables: bit k of a_low[x & 15] & a_high[x >> 4] is set exactly when
  // x == a[k]; likewise for b.
  alignas(16) std::array<std::uint8_t, 16> a_low{};
  alignas(16) std::array<std::uint8_t, 16> a_high{};
  alignas(16) std::array<std::uint8_t, 16> b_low{};
  alignas(16) std::array<std::uint8_t, 16> b_high{};
};

/// Finds the first block of positions in [from, end) that holds a candidate. Returns the block's
/// first position, with mask bit i set for each candidate position start + i; or, when no full
/// block is left, the first position it did not look at, with mask 0. Loads reach end - 1 + hi.
using NextBlock = std::size_t (*)(const std::uint8_t* text, std::size_t from, std::size_t end,
                                  const Filter& filter, std::uint64_t* mask);

std::size_t next_block_scalar(const std::uint8_t* text, std::size_t from, std::size_t end,
                              const Filter& f, std::uint64_t* mask) {
  std::size_t at = from;
  for (; at + kBlock <= end; at += kBlock) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const std::uint8_t x = text[at + i + f.lo];
      const std::uint8_t y = text[at + i + f.hi];
      for (std::size_t k = 0; k < f.count; ++k) {
        if (x == f.a[k] && y == f.b[k]) bits |= std::uint64_t{1} << i;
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

#if ROMSIFT_SEARCH_SSE2

/// SSE2 has no byte shuffle for table lookups: each pattern costs two compares per 16
/// positions, unrolled for each count so that the filter bytes stay in registers.
template <std::size_t N>
std::size_t next_block_sse2_n(const std::uint8_t* text, std::size_t from, std::size_t end,
                              const Filter& f, std::uint64_t* mask) {
  __m128i a[N];
  __m128i b[N];
  for (std::size_t k = 0; k < N; ++k) {
    a[k] = _mm_set1_epi8(static_cast<char>(f.a[k]));
    b[k] = _mm_set1_epi8(static_cast<char>(f.b[k]));
  }
  const std::uint8_t* lo = text + f.lo;
  const std::uint8_t* hi = text + f.hi;
  std::size_t at = from;
  for (; at + kBlock <= end; at += kBlock) {
    __m128i hit[4];
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + at + 16 * part));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + at + 16 * part));
      hit[part] = _mm_and_si128(_mm_cmpeq_epi8(x, a[0]), _mm_cmpeq_epi8(y, b[0]));
      for (std::size_t k = 1; k < N; ++k) {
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

std::size_t next_block_sse2(const std::uint8_t* text, std::size_t from, std::size_t end,
                            const Filter& f, std::uint64_t* mask) {
  static_assert(kMax == 8);
  switch (f.count) {
    case 1: return next_block_sse2_n<1>(text, from, end, f, mask);
    case 2: return next_block_sse2_n<2>(text, from, end, f, mask);
    case 3: return next_block_sse2_n<3>(text, from, end, f, mask);
    case 4: return next_block_sse2_n<4>(text, from, end, f, mask);
    case 5: return next_block_sse2_n<5>(text, from, end, f, mask);
    case 6: return next_block_sse2_n<6>(text, from, end, f, mask);
    case 7: return next_block_sse2_n<7>(text, from, end, f, mask);
    default: return next_block_sse2_n<8>(text, from, end, f, mask);
  }
}

#endif  // ROMSIFT_SEARCH_SSE2

#if ROMSIFT_SEARCH_X86

__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i table32(const std::array<std::uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

/// Bit k of each byte set where that byte of x is the filter byte of pattern k.
__attribute__((target("avx2"))) inline __m256i lookup32(__m256i x, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i l = _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble));
  const __m256i h = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  return _mm256_and_si256(l, h);
}

__attribute__((target("avx2"))) std::size_t next_block_avx2(const std::uint8_t* text,
                                                            std::size_t from, std::size_t end,
                                                            const Filter& f, std::uint64_t* mask) {
  const std::uint8_t* lo = text + f.lo;
  const std::uint8_t* hi = text + f.hi;
  std::size_t at = from;
  if (f.count == 1) {
    // One pattern: two compares per 32 positions.
    const __m256i a = _mm256_set1_epi8(static_cast<char>(f.a[0]));
    const __m256i b = _mm256_set1_epi8(static_cast<char>(f.b[0]));
    for (; at + kBlock <= end; at += kBlock) {
      const __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(load32(lo + at), a),
                                          _mm256_cmpeq_epi8(load32(hi + at), b));
      const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(load32(lo + at + 32), a),
                                          _mm256_cmpeq_epi8(load32(hi + at + 32), b));
      const __m256i any = _mm256_or_si256(m0, m1);
      if (_mm256_testz_si256(any, any) == 0) {
        const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(m0));
        const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(m1));
        *mask = std::uint64_t{low} | std::uint64_t{high} << 32;
        return at;
      }
    }
  } else {
    // Several: nibble table lookups give each position the set of patterns whose filter bytes
    // it holds, at the same cost for two patterns or eight.
    const __m256i a_low = table32(f.a_low);
    const __m256i a_high = table32(f.a_high);
    const __m256i b_low = table32(f.b_low);
    const __m256i b_high = table32(f.b_high);
    for (; at + kBlock <= end; at += kBlock) {
      const __m256i m0 = _mm256_and_si256(lookup32(load32(lo + at), a_low, a_high),
                                          lookup32(load32(hi + at), b_low, b_high));
      const __m256i m1 = _mm256_and_si256(lookup32(load32(lo + at + 32), a_low, a_high),
                                          lookup32(load32(hi + at + 32), b_low, b_high));
      const __m256i any = _mm256_or_si256(m0, m1);
      if (_mm256_testz_si256(any, any) == 0) {
        const __m256i zero = _mm256_setzero_si256();
        const auto low =
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m0, zero)));
        const auto high =
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m1, zero)));
        *mask = std::uint64_t{low} | std::uint64_t{high} << 32;
        return at;
      }
    }
  }
  *mask = 0;
  return at;
}

#endif  // ROMSIFT_SEARCH_X86

#if ROMSIFT_SEARCH_SIMD128

// WebAssembly's own 128-bit vectors. The SSE2 kernel, as Emscripten translates it, costs two
// compares per pattern for each 16 positions; i8x16.swizzle makes the nibble table lookups of
// the AVX2 kernel, at the same cost for two patterns or eight: for the pass's six patterns about
// twice as fast under Node.js.

inline v128_t load16(const std::uint8_t* p) noexcept {
  return wasm_v128_load(p);
}

/// Bit k of each byte set where that byte of x is the filter byte of pattern k.
inline v128_t lookup16(v128_t x, v128_t low, v128_t high) noexcept {
  const v128_t l = wasm_i8x16_swizzle(low, wasm_v128_and(x, wasm_i8x16_splat(0x0F)));
  const v128_t h = wasm_i8x16_swizzle(high, wasm_u8x16_shr(x, 4));
  return wasm_v128_and(l, h);
}

/// The positions of the non-zero bytes of the four vectors, as 64 bits.
inline std::uint64_t nonzero_bits(const v128_t (&m)[4]) noexcept {
  std::uint64_t bits = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    const v128_t set = wasm_i8x16_ne(m[part], wasm_i8x16_splat(0));
    bits |= std::uint64_t{wasm_i8x16_bitmask(set)} << (16 * part);
  }
  return bits;
}

std::size_t next_block_simd128(const std::uint8_t* text, std::size_t from, std::size_t end,
                               const Filter& f, std::uint64_t* mask) {
  const std::uint8_t* lo = text + f.lo;
  const std::uint8_t* hi = text + f.hi;
  std::size_t at = from;
  v128_t m[4];
  if (f.count == 1) {
    // One pattern: two compares per 16 positions.
    const v128_t a = wasm_i8x16_splat(static_cast<std::int8_t>(f.a[0]));
    const v128_t b = wasm_i8x16_splat(static_cast<std::int8_t>(f.b[0]));
    for (; at + kBlock <= end; at += kBlock) {
      for (std::size_t part = 0; part < 4; ++part) {
        m[part] = wasm_v128_and(wasm_i8x16_eq(load16(lo + at + 16 * part), a),
                                wasm_i8x16_eq(load16(hi + at + 16 * part), b));
      }
      if (wasm_v128_any_true(wasm_v128_or(wasm_v128_or(m[0], m[1]), wasm_v128_or(m[2], m[3])))) {
        *mask = nonzero_bits(m);
        return at;
      }
    }
  } else {
    // Several: nibble table lookups, at the same cost for two patterns or eight.
    const v128_t a_low = wasm_v128_load(f.a_low.data());
    const v128_t a_high = wasm_v128_load(f.a_high.data());
    const v128_t b_low = wasm_v128_load(f.b_low.data());
    const v128_t b_high = wasm_v128_load(f.b_high.data());
    for (; at + kBlock <= end; at += kBlock) {
      for (std::size_t part = 0; part < 4; ++part) {
        m[part] = wasm_v128_and(lookup16(load16(lo + at + 16 * part), a_low, a_high),
                                lookup16(load16(hi + at + 16 * part), b_low, b_high));
      }
      if (wasm_v128_any_true(wasm_v128_or(wasm_v128_or(m[0], m[1]), wasm_v128_or(m[2], m[3])))) {
        *mask = nonzero_bits(m);
        return at;
      }
    }
  }
  *mask = 0;
  return at;
}

#endif  // ROMSIFT_SEARCH_SIMD128

NextBlock kernel_function(SearchKernel kernel) noexcept {
#if ROMSIFT_SEARCH_X86
  switch (kernel) {
    case SearchKernel::Avx2: return next_block_avx2;
    case SearchKernel::Sse2: return next_block_sse2;
    case SearchKernel::Scalar:
    case SearchKernel::Simd128: break;
  }
#else
#if ROMSIFT_SEARCH_SIMD128
  if (kernel == SearchKernel::Simd128) return next_block_simd128;
#endif
#if ROMSIFT_SEARCH_SSE2
  if (kernel == SearchKernel::Sse2) return next_block_sse2;
#endif
  (void)kernel;
#endif
  return next_block_scalar;
}

SearchKernel detect_kernel() noexcept {
#if ROMSIFT_SEARCH_X86 && defined(ROMSIFT_GLIBC_CPU_FEATURES)
  // What the C library found at start-up: no cpuid of our own, each of which costs microseconds
  // on a virtual machine (libgcc's probe issues a dozen).
  if (CPU_FEATURE_ACTIVE(AVX2)) return SearchKernel::Avx2;
  return SearchKernel::Sse2;
#elif ROMSIFT_SEARCH_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SearchKernel::Avx2;
  return SearchKernel::Sse2;
#elif ROMSIFT_SEARCH_SIMD128
  return SearchKernel::Simd128;
#elif ROMSIFT_SEARCH_SSE2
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

/// The filter offsets of one non-empty pattern: its rarest byte (first of equals) and its rarest
/// other one (last of equals), preferring a value unlike the first.
std::pair<std::size_t, std::size_t> offsets_for_one(ByteView pattern) noexcept {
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
  return {std::min(lo, hi), std::max(lo, hi)};
}

/// A pattern still looked for in the current search.
struct Open {
  ByteView pattern;
  Position* result;
};

/// The filter of the open patterns.
Filter make_filter(const Open* open, std::size_t live, std::size_t lo, std::size_t hi) noexcept {
  Filter f;
  f.lo = lo;
  f.hi = hi;
  f.count = live;
  for (std::size_t k = 0; k < live; ++k) {
    const std::uint8_t a = open[k].pattern[lo];
    const std::uint8_t b = open[k].pattern[hi];
    const auto bit = static_cast<std::uint8_t>(1u << k);
    f.a[k] = a;
    f.b[k] = b;
    f.a_low[a & 15] |= bit;
    f.a_high[a >> 4] |= bit;
    f.b_low[b & 15] |= bit;
    f.b_high[b >> 4] |= bit;
  }
  return f;
}

/// Checks the open patterns at one position; records and drops those that occur there.
/// Returns true when one was dropped.
bool confirm(Open* open, std::size_t& live, const std::uint8_t* text, std::size_t n,
             std::size_t at) noexcept {
  bool dropped = false;
  for (std::size_t k = 0; k < live;) {
    const ByteView p = open[k].pattern;
    if (p.size() <= n - at && std::memcmp(text + at, p.data(), p.size()) == 0) {
      *open[k].result = static_cast<Position>(at) + 1;
      open[k] = open[--live];
      dropped = true;
    } else {
      ++k;
    }
  }
  return dropped;
}

}  // namespace

SearchKernel best_search_kernel() noexcept {
  static const SearchKernel kernel = detect_kernel();
  return kernel;
}

bool search_kernel_available(SearchKernel kernel) noexcept {
  switch (kernel) {
    case SearchKernel::Scalar: return true;
    case SearchKernel::Sse2: return ROMSIFT_SEARCH_SSE2 != 0;
    case SearchKernel::Avx2: return best_search_kernel() == SearchKernel::Avx2;
    case SearchKernel::Simd128: return ROMSIFT_SEARCH_SIMD128 != 0;
  }
  return false;
}

const char* search_kernel_name(SearchKernel kernel) noexcept {
  switch (kernel) {
    case SearchKernel::Scalar: return "scalar";
    case SearchKernel::Sse2: return "sse2";
    case SearchKernel::Avx2: return "avx2";
    case SearchKernel::Simd128: return "simd128";
  }
  return "?";
}

PatternSet::PatternSet(std::span<const ByteView> patterns) noexcept
    : count_(std::min(patterns.size(), kMaxPatterns)) {
  std::size_t shortest = 0;
  std::size_t nonempty = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    patterns_[k] = patterns[k];
    if (patterns[k].empty()) continue;
    shortest = nonempty++ == 0 ? patterns[k].size() : std::min(shortest, patterns[k].size());
  }
  if (nonempty == 1) {
    for (std::size_t k = 0; k < count_; ++k) {
      if (!patterns_[k].empty()) std::tie(lo_, hi_) = offsets_for_one(patterns_[k]);
    }
    return;
  }
  // Several: the pair of offsets, within the shortest pattern, whose bytes are rarest overall.
  const std::size_t span = std::min<std::size_t>(shortest, 32);
  int best = 1 << 30;
  for (std::size_t lo = 0; lo < span; ++lo) {
    for (std::size_t hi = lo + 1; hi < span; ++hi) {
      int score = 0;
      for (std::size_t k = 0; k < count_; ++k) {
        const ByteView p = patterns_[k];
        if (p.empty()) continue;
        score += commonness(p[lo]) + commonness(p[hi]) + (p[lo] == p[hi] ? 1 : 0);
      }
      if (score < best) {
        best = score;
        lo_ = lo;
        hi_ = hi;
      }
    }
  }
}

void PatternSet::find_first(ByteView text, std::span<Position> first,
                            SearchKernel kernel) const noexcept {
  const std::size_t n = text.size();
  const std::uint8_t* data = text.data();
  std::array<Open, kMax> open{};
  std::size_t live = 0;
  const std::size_t count = std::min(count_, first.size());
  std::size_t shortest = n;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t size = patterns_[k].size();
    if (n == 0 || size > n) {
      first[k] = 0;
    } else if (size == 0) {
      first[k] = 1;
    } else {
      first[k] = 0;
      open[live++] = {patterns_[k], &first[k]};
      shortest = std::min(shortest, size);
    }
  }
  if (live == 0) return;

  const NextBlock next_block = kernel_function(kernel);
  Filter filter = make_filter(open.data(), live, lo_, hi_);
  // Vector loads for position p reach p + hi_; no open pattern starts after n - shortest.
  std::size_t end = std::min(n - hi_, n - shortest + 1);
  std::size_t at = 0;
  while (live > 0 && at < end) {
    std::uint64_t mask = 0;
    std::size_t block = next_block(data, at, end, filter, &mask);
    if (mask == 0) {
      if (block >= end || end < kBlock) {
        at = block;
        break;
      }
      // Less than a block is left: filter the last full block, without the positions already
      // looked at.
      const std::size_t last = end - kBlock;
      next_block(data, last, end, filter, &mask);
      mask &= ~std::uint64_t{0} << (block - last);
      block = last;
      at = end;
      if (mask == 0) break;
    }
    // Candidates in ascending order, so the first confirmed one is the first occurrence.
    bool dropped = false;
    for (std::uint64_t bits = mask; bits != 0 && live > 0; bits &= bits - 1) {
      const std::size_t candidate = block + static_cast<std::size_t>(std::countr_zero(bits));
      dropped = confirm(open.data(), live, data, n, candidate) || dropped;
    }
    at = block + kBlock;
    if (dropped && live > 0) {
      filter = make_filter(open.data(), live, lo_, hi_);
      shortest = n;
      for (std::size_t k = 0; k < live; ++k) shortest = std::min(shortest, open[k].pattern.size());
      end = std::min(n - hi_, n - shortest + 1);
    }
  }
  // A text shorter than a block: its positions one by one. No open pattern starts at end or
  // later.
  for (; live > 0 && at < end; ++at) confirm(open.data(), live, data, n, at);
}

void PatternSet::find_each(ByteView text, std::span<std::size_t> from, OccurrenceSink& sink,
                           SearchKernel kernel) const {
  const std::size_t n = text.size();
  const std::uint8_t* data = text.data();
  // The patterns that can occur: not empty, not longer than the text.
  std::array<std::size_t, kMax> index{};
  std::size_t count = 0;
  std::size_t shortest = n;
  for (std::size_t k = 0; k < std::min(count_, from.size()); ++k) {
    const std::size_t size = patterns_[k].size();
    if (size == 0 || size > n) continue;
    index[count++] = k;
    shortest = std::min(shortest, size);
  }
  if (count == 0) return;
  // No pattern starts at end or later; vector loads for position p reach p + hi_.
  const std::size_t end = std::min(n - hi_, n - shortest + 1);
  const auto fits = [&](std::size_t k) {
    return from[k] < n && patterns_[k].size() <= n - from[k];
  };
  bool moved = false;
  const auto check = [&](std::size_t at) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = index[j];
      const ByteView p = patterns_[k];
      if (at >= from[k] && p.size() <= n - at && data[at + lo_] == p[lo_] &&
          data[at + hi_] == p[hi_] && std::memcmp(data + at, p.data(), p.size()) == 0) {
        sink.found(k, at);
        moved = true;
      }
    }
  };

  const NextBlock next_block = kernel_function(kernel);
  std::size_t at = 0;
  while (at < end) {
    // The filter holds the patterns looked for from at on; one whose start lies ahead joins it
    // there, so the scan stops at the nearest such start.
    std::array<Open, kMax> open{};
    std::size_t live = 0;
    std::size_t stop = end;
    std::size_t next = end;
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = index[j];
      if (!fits(k)) continue;
      if (from[k] <= at) {
        open[live++] = {patterns_[k], nullptr};
      } else {
        stop = std::min(stop, from[k]);
        next = std::min(next, from[k]);
      }
    }
    if (live == 0) {
      at = next;
      continue;
    }
    const Filter filter = make_filter(open.data(), live, lo_, hi_);
    moved = false;
    while (at < stop && !moved) {
      std::uint64_t mask = 0;
      std::size_t block = next_block(data, at, stop, filter, &mask);
      std::size_t after = block + kBlock;
      if (mask == 0) {
        if (block >= stop) {
          at = stop;
          break;
        }
        if (stop < kBlock) {
          // Too short for a block: the positions one by one.
          for (; at < stop; ++at) check(at);
          break;
        }
        // Less than a block is left: filter the last full block, without the positions already
        // looked at.
        const std::size_t last = stop - kBlock;
        next_block(data, last, stop, filter, &mask);
        mask &= ~std::uint64_t{0} << (block - last);
        block = last;
        after = stop;
        if (mask == 0) {
          at = stop;
          break;
        }
      }
      // Candidates in ascending order; the sink may move any pattern's start on.
      for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1) {
        check(block + static_cast<std::size_t>(std::countr_zero(bits)));
      }
      at = after;
    }
  }
}

Position find_text(ByteView text, ByteView pattern, SearchKernel kernel) noexcept {
  const PatternSet set(std::span<const ByteView>(&pattern, 1));
  Position first = 0;
  set.find_first(text, std::span<Position>(&first, 1), kernel);
  return first;
}

}  // namespace romsift
