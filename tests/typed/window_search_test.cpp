// The typed scan's five patterns (typed_window_patterns) searched together in one pass, as the
// source pass searches them: every result must be what find_text of that one pattern gives on the
// window, on every kernel this machine can run.
#include "typed/window_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "benq/marker.h"
#include "support/plain_search.h"
#include "support/typed_hits_reference.h"
#include "typed/signatures.h"
#include "typed/typed_scan.h"

namespace romsift {

namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::find_typed_hits;
using testing::plain_find;

/// The five patterns in the order of TypedHits: locators 1 to 4, then the BenQ marker.
std::vector<ByteView> patterns() {
  std::vector<ByteView> all;
  all.reserve(std::size(kSignatureTable) + 1);
  for (const SignatureSet& s : kSignatureTable) all.push_back(s.locator);
  // The marker goes last because as_array and expected_hits pair the results by index alone;
  // another order here would compare one pattern's position with another's.
  all.push_back(kBenqMarker);
  return all;
}

std::array<Position, 5> as_array(const testing::TypedHits& hits) {
  return {hits.locator[0], hits.locator[1], hits.locator[2], hits.locator[3], hits.benq};
}

// The reference answer: each pattern is searched for on its own, and its position, counted from 1
// with 0 for no match, goes into the slot of its index. The array has exactly five slots, so a
// longer signature table would need a wider one both here and in as_array.
std::array<Position, 5> expected_hits(ByteView window) {
  std::array<Position, 5> out{};
  const std::vector<ByteView> all = patterns();
  for (std::size_t k = 0; k < all.size(); ++k) out[k] = plain_find(window, all[k]);
  return out;
}

// Overwrites bytes in place and does not grow the window: the caller must keep at plus the size of
// bytes within it.
void put(Bytes& window, std::size_t at, ByteView bytes) {
  std::copy(bytes.begin(), bytes.end(), window.begin() + static_cast<std::ptrdiff_t>(at));
}

constexpr auto kWindow = static_cast<std::size_t>(kTypedWindow);

std::vector<SearchKernel> available_kernels() {
  std::vector<SearchKernel> kernels;
  for (SearchKernel k :
       {SearchKernel::Scalar, SearchKernel::Sse2, SearchKernel::Avx2, SearchKernel::Simd128}) {
    if (search_kernel_available(k)) kernels.push_back(k);
  }
  return kernels;
}

class WindowSearch : public ::testing::TestWithParam<SearchKernel> {};

struct Layout {
  const char* name;
  std::uint8_t fill;
  // Applied in this order over the fill, so a later entry overwrites an earlier one where they
  // overlap.
  std::vector<std::pair<std::size_t, Bytes>> puts;  // offset, bytes
  std::array<Position, 5> expected;
};

Bytes of(ByteView v) {
  return {v.begin(), v.end()};
}

TEST_P(WindowSearch, LayoutsOfAWholeWindow) {
  const Bytes l1 = of(kSignatureTable[0].locator);
  const Bytes l2 = of(kSignatureTable[1].locator);
  const Bytes l3 = of(kSignatureTable[2].locator);
  const Bytes l4 = of(kSignatureTable[3].locator);
  const Bytes benq = of(kBenqMarker);
  // The marker is 30 bytes, these 18 and 12 zeros. At kWindow - 29 on 00 fill just 11 zeros follow
  // the text, so it must not match; in the next layout the 01 at 100 + 29 spoils the twelfth zero.
  const Bytes benq_text(benq.begin(), benq.begin() + 18);
  // Offsets in puts count from 0, expected positions from 1. The fill can be part of a match: with
  // 05 F4 at kWindow - 2, locator 3 takes two 00 bytes of fill before them, starts at offset
  // kWindow - 4 and is expected at kWindow - 3.
  const std::vector<Layout> layouts = {
      {"nothing in 00", 0x00, {}, {0, 0, 0, 0, 0}},
      {"nothing in FF", 0xFF, {}, {0, 0, 0, 0, 0}},
      {"each at offset 0 of its own window", 0x00, {{0, l2}}, {0, 1, 0, 0, 0}},
      {"locator 3 on 00 fill ends at the last byte",
       0x00,
       {{kWindow - 2, {0x05, 0xF4}}},
       {0, 0, static_cast<Position>(kWindow) - 3, 0, 0}},
      {"locator cut by the window's end",
       0xFF,
       {{kWindow - 3, {0x02, 0x41, 0xBC}}},
       {0, 0, 0, 0, 0}},
      {"marker at the last offset",
       0xFF,
       {{kWindow - 30, benq}},
       {0, 0, 0, 0, static_cast<Position>(kWindow) - 29}},
      {"marker text with 11 zeros before the end",
       0x00,
       {{kWindow - 29, benq_text}},
       {0, 0, 0, 0, 0}},
      {"marker text followed by a non-zero",
       0x00,
       {{100, benq_text}, {100 + 29, {0x01}}},
       {0, 0, 0, 0, 0}},
      {"all five in reverse order",
       0xFF,
       {{10, benq}, {5000, l4}, {9000, l3}, {15000, l2}, {20000, l1}},
       {20001, 15001, 9001, 5001, 11}},
      {"first occurrence counts", 0xFF, {{300, l1}, {200, l1}, {19990, l1}}, {201, 0, 0, 0, 0}},
      {"locator 3 overlapping the marker's zeros",
       0xFF,
       {{64, benq}, {94, {0x05, 0xF4}}},
       {0, 0, 93, 0, 65}},
      {"overlap of the window's last 38 bytes",
       0x00,
       {{20000, l4}, {20034, l1}},
       {20035, 0, 0, 20001, 0}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Bytes window(kWindow, layout.fill);
    for (const auto& [at, bytes] : layout.puts) put(window, at, bytes);
    ASSERT_EQ(expected_hits(window), layout.expected);  // the layout says what it means
    EXPECT_EQ(as_array(find_typed_hits(window, GetParam())), layout.expected);
  }
}

TEST_P(WindowSearch, ShortWindowsWithAPatternAtEveryOffset) {
  // Every length up to past two vector blocks plus the marker, every pattern at every offset,
  // cut where it runs past the end.
  for (const ByteView pattern : patterns()) {
    for (std::size_t length = 0; length <= 200; ++length) {
      // At offset length nothing of the pattern fits and the window stays all 00; length 0 tests
      // the empty window.
      for (std::size_t at = 0; at <= length; ++at) {
        Bytes window(length, 0x00);
        for (std::size_t i = 0; i < pattern.size() && at + i < length; ++i)
          window[at + i] = pattern[i];
        ASSERT_EQ(as_array(find_typed_hits(window, GetParam())), expected_hits(window))
            << "length " << length << ", offset " << at;
      }
    }
  }
}

TEST_P(WindowSearch, RandomWindowsBuiltFromThePatterns) {
  // Windows made of pattern fragments, 00 and FF runs: partial matches of every pattern are
  // everywhere and whole ones are planted now and then.
  std::mt19937 random(4242);
  // The generator is seeded inside the test, so each kernel gets the same 300 windows and a
  // failing round number can be reproduced.
  const std::vector<ByteView> all = patterns();
  for (int round = 0; round < 300; ++round) {
    Bytes window(round % 3 == 0 ? kWindow : random() % 2000);
    std::size_t at = 0;
    while (at < window.size()) {
      const ByteView source = all[random() % all.size()];
      const std::size_t from = random() % source.size();
      // A run has at least one byte, so the loop ends, and is clipped to both the rest of the
      // pattern and the rest of the window.
      const std::size_t run =
          std::min<std::size_t>(1 + random() % (source.size() - from), window.size() - at);
      // Of four kinds, 0 writes zeros, 1 writes FF and the other two copy the fragment, so about
      // half of the runs are pattern bytes.
      const unsigned kind = random() % 4;
      for (std::size_t i = 0; i < run; ++i) {
        window[at + i] = kind == 0 ? 0x00 : kind == 1 ? 0xFF : source[from + i];
      }
      at += run;
    }
    for (int plant = static_cast<int>(random() % 3); plant > 0; --plant) {
      const ByteView p = all[random() % all.size()];
      // The size check keeps the unsigned subtraction from wrapping in a window shorter than the
      // pattern; the + 1 lets a plant end exactly at the window's last byte.
      if (window.size() >= p.size()) put(window, random() % (window.size() - p.size() + 1), p);
    }
    ASSERT_EQ(as_array(find_typed_hits(window, GetParam())), expected_hits(window))
        << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, WindowSearch, ::testing::ValuesIn(available_kernels()),
                         [](const ::testing::TestParamInfo<SearchKernel>& param) {
                           // The kernel's name becomes the end of the test's name, so it must be
                           // unique and made of letters, digits and underscores, as GoogleTest
                           // requires.
                           return std::string(search_kernel_name(param.param));
                         });

// Calls find_typed_hits without a kernel, which the parameterised tests above never do, so the
// default choice is checked against the plain search too.
TEST(WindowSearchDefault, MatchesTheChosenKernel) {
  Bytes window(kWindow, 0x00);
  put(window, 777, kSignatureTable[2].locator);
  put(window, 12345, kBenqMarker);
  EXPECT_EQ(as_array(find_typed_hits(window)), expected_hits(window));
}

}  // namespace
}  // namespace romsift
