// The fast searches against the plain definition of a first occurrence, on every kernel this
// machine can run: adversarial cases, every small window length, and random windows whose bytes
// come from the pattern itself, 00 and FF, so that near misses are everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/byte_search.h"
#include "common/text.h"
#include "support/plain_search.h"

namespace romsift {

namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::plain_find;

Bytes bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string hex(ByteView view) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < view.size() && i < 48; ++i) {
    out += digits[view[i] >> 4];
    out += digits[view[i] & 15];
    out += ' ';
  }
  if (view.size() > 48) out += "...";
  return out;
}

std::vector<SearchKernel> available_kernels() {
  std::vector<SearchKernel> kernels;
  for (SearchKernel k :
       {SearchKernel::Scalar, SearchKernel::Sse2, SearchKernel::Avx2, SearchKernel::Simd128}) {
    if (search_kernel_available(k)) kernels.push_back(k);
  }
  return kernels;
}

class FindTextExactness : public ::testing::TestWithParam<SearchKernel> {
 protected:
  void expect_exact(const Bytes& text, const Bytes& pattern) {
    const Position expected = plain_find(text, pattern);
    EXPECT_EQ(find_text(text, pattern, GetParam()), expected)
        << "text of " << text.size() << " bytes, pattern " << hex(pattern);
  }
};

struct Case {
  const char* name;
  Bytes text;
  Bytes pattern;
  Position expected;
};

Bytes zeros(std::size_t n) {
  return Bytes(n, 0x00);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kLocator3 = {0x00, 0x00, 0x05, 0xF4};
const Bytes kTypical = bytes("LITEONIT");

TEST_P(FindTextExactness, AdversarialCases) {
  const Bytes benq = concat({bytes("BENQ CD-RW UPGRADE"), zeros(12)});
  const std::vector<Case> cases = {
      {"empty text, empty pattern", {}, {}, 0},
      {"empty text", {}, kTypical, 0},
      {"empty pattern", bytes("x"), {}, 1},
      {"longer than text", bytes("LITEONI"), kTypical, 0},
      {"equal to text", kTypical, kTypical, 1},
      {"at offset 0 of a long text", concat({kTypical, zeros(300)}), kTypical, 1},
      {"at the last offset", concat({zeros(300), kTypical}), kTypical, 301},
      {"cut by the end", concat({zeros(300), bytes("LITEONI")}), kTypical, 0},
      {"overlapping self", concat({zeros(100), bytes("aaaaaaab")}), bytes("aaab"), 105},
      {"first of two", concat({zeros(70), kTypical, zeros(70), kTypical}), kTypical, 71},
      {"after 00 fill", concat({zeros(5000), kLocator3, zeros(50)}), kLocator3, 5001},
      {"in 00 fill, 00 00 05 cut", concat({zeros(5000), bytes("\x05")}), kLocator3, 0},
      {"filter bytes only", concat({zeros(90), bytes("LxxxxxxT"), zeros(90)}), kTypical, 0},
      {"all but the middle byte", concat({zeros(90), bytes("LITExNIT"), kTypical}), kTypical, 99},
      {"partial prefixes then match",
       concat({bytes("LITEONI LITEON LITEO LITE LIT LI L "), zeros(64), kTypical}), kTypical, 100},
      {"pattern of one 00 byte", concat({bytes("abc"), zeros(1)}), zeros(1), 4},
      {"pattern of 00 only", concat({bytes("ab"), zeros(3), bytes("c"), zeros(4)}), zeros(4), 7},
      {"pattern of FF only", Bytes(200, 0xFF), Bytes(5, 0xFF), 1},
      {"marker behind its own prefix",
       concat({bytes("BENQ CD-RW UPGRADE"), zeros(11), bytes("x"), benq}), benq, 31},
      {"marker with 11 zeros at the end",
       concat({zeros(80), bytes("BENQ CD-RW UPGRADE"), zeros(11)}), benq, 0},
      {"long pattern", concat({zeros(7), Bytes(400, 0x41), bytes("B")}),
       concat({Bytes(300, 0x41), bytes("B")}), 108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(plain_find(c.text, c.pattern), c.expected);  // the case says what it means
    EXPECT_EQ(find_text(c.text, c.pattern, GetParam()), c.expected);
  }
}

TEST_P(FindTextExactness, EverySmallWindowAndEveryOffset) {
  // A window of each length, the pattern put at every offset (cut where it runs past the end),
  // on 00 fill and on the pattern's own near misses. Lengths run past two 64-position blocks
  // plus the longest filter reach so that every kernel's tail and block edges are crossed.
  const std::vector<Bytes> patterns = {kTypical, kLocator3, bytes("\x02\x00\x5B\xD9"), bytes("Q"),
                                       concat({bytes("BENQ CD-RW UPGRADE"), zeros(12)})};
  for (const Bytes& pattern : patterns) {
    for (std::size_t length = 0; length <= 170; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        Bytes text = zeros(length);
        for (std::size_t i = 0; i < pattern.size() && at + i < length; ++i)
          text[at + i] = pattern[i];
        expect_exact(text, pattern);
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(FindTextExactness, RandomWindowsOfNearMisses) {
  std::mt19937 random(20260);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t pattern_size = round % 10 == 0 ? 64 + random() % 200 : 1 + random() % 33;
    Bytes pattern(pattern_size);
    for (std::uint8_t& b : pattern) b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
    // The text draws its bytes from the pattern, 00 and FF; some texts are window-sized.
    const std::size_t length = round % 50 == 0 ? 20038 : random() % 700;
    Bytes text(length);
    for (std::uint8_t& b : text) {
      const unsigned pick = random() % 8;
      b = pick == 0 ? 0x00 : pick == 1 ? 0xFF : pattern[random() % pattern.size()];
    }
    // Plant the whole pattern, or most of it, now and then.
    if (length >= pattern_size && random() % 2 == 0) {
      const std::size_t at = random() % (length - pattern_size + 1);
      const std::size_t keep = random() % 3 == 0 ? pattern_size - 1 : pattern_size;
      std::copy_n(pattern.begin(), keep, text.begin() + static_cast<std::ptrdiff_t>(at));
    }
    expect_exact(text, pattern);
    if (HasFailure()) return;
  }
}

TEST_P(FindTextExactness, PatternSetGivesEachPatternsFirstOccurrence) {
  // Up to eight patterns searched together must each give what a search of it alone gives,
  // whichever are found, however they overlap, and after others are found and dropped.
  std::mt19937 random(7);
  const Bytes alphabet = {0x00, 0xFF, 0x02, 0x05, 0xF4, 'N', 'Q', 'L', 'T'};
  for (int round = 0; round < 2000; ++round) {
    const std::size_t count = 1 + random() % PatternSet::kMaxPatterns;
    std::vector<Bytes> owned(count);
    for (Bytes& p : owned) {
      p.resize(random() % 7 == 0 ? 0 : 1 + random() % 12);
      for (std::uint8_t& b : p) b = alphabet[random() % alphabet.size()];
    }
    const std::size_t length = round % 40 == 0 ? 20038 : random() % 400;
    Bytes text(length);
    for (std::uint8_t& b : text) b = alphabet[random() % alphabet.size()];
    std::vector<ByteView> views(owned.begin(), owned.end());
    const PatternSet set(views);
    std::vector<Position> first(count, -1);
    set.find_first(text, first, GetParam());
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(first[k], plain_find(text, owned[k]))
          << "pattern " << k << " of " << count << ": " << hex(owned[k]) << "in " << length
          << " bytes";
    }
    if (HasFailure()) return;
  }
}

/// Moves the patterns' starts on as a search reports occurrences, the same way for the plain loop
/// and for find_each: sometimes past the next few offsets, sometimes another pattern's too.
struct Skipper final : OccurrenceSink {
  std::span<std::size_t> from;
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  void found(std::size_t k, std::size_t at) override {
    seen.emplace_back(k, at);
    const std::size_t h = (at * 2654435761u + k * 40503u) >> 7;
    if (h % 3 != 0) from[k] = std::max(from[k], at + 1 + h % 90);
    if (h % 7 == 0) from[(k + 1) % from.size()] = std::max(from[(k + 1) % from.size()], at + 200);
  }
};

TEST_P(FindTextExactness, PatternSetReportsEachOccurrenceFromItsStart) {
  // find_each against the plain loop over offsets and patterns, with starts that the reports
  // move on, on texts from a few bytes to past the pass's span.
  std::mt19937 random(11);
  const Bytes alphabet = {0x00, 0xFF, 0x02, 0x05, 0xF4, 'N', 'Q', 'L', 'T'};
  for (int round = 0; round < 1500; ++round) {
    const std::size_t count = 1 + random() % PatternSet::kMaxPatterns;
    std::vector<Bytes> owned(count);
    for (Bytes& p : owned) {
      p.resize(random() % 9 == 0 ? 0 : 1 + random() % 12);
      for (std::uint8_t& b : p) b = alphabet[random() % alphabet.size()];
    }
    const std::size_t length = round % 100 == 0 ? 131101 : round % 10 == 0 ? 20038 : random() % 400;
    Bytes text(length);
    for (std::uint8_t& b : text) b = alphabet[random() % alphabet.size()];
    std::vector<std::size_t> start(count);
    for (std::size_t& f : start) f = random() % 3 == 0 ? random() % (length + 10) : 0;
    std::vector<ByteView> views(owned.begin(), owned.end());
    const PatternSet set(views);

    std::vector<std::size_t> plain_from = start;
    Skipper plain;
    plain.from = plain_from;
    for (std::size_t at = 0; at < length; ++at) {
      for (std::size_t k = 0; k < count; ++k) {
        const Bytes& p = owned[k];
        if (!p.empty() && at >= plain_from[k] && p.size() <= length - at &&
            std::equal(p.begin(), p.end(), text.begin() + static_cast<std::ptrdiff_t>(at))) {
          plain.found(k, at);
        }
      }
    }
    std::vector<std::size_t> fast_from = start;
    Skipper fast;
    fast.from = fast_from;
    set.find_each(text, fast_from, fast, GetParam());
    EXPECT_EQ(fast.seen, plain.seen) << count << " patterns in " << length << " bytes";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FindTextExactness, ::testing::ValuesIn(available_kernels()),
                         [](const ::testing::TestParamInfo<SearchKernel>& param) {
                           return std::string(search_kernel_name(param.param));
                         });

TEST(FindText, UsesTheSearchOfThisMachine) {
  // find_text is the public face of the kernels: the same answers on the same adversarial text.
  const Bytes text = concat({zeros(20000), kLocator3, zeros(34)});
  EXPECT_EQ(find_text(text, kLocator3), plain_find(text, kLocator3));
  EXPECT_EQ(find_text(text, kLocator3), 20001);
  EXPECT_EQ(find_text(ByteView{}, ByteView{}), 0);
  EXPECT_EQ(find_text("abc", ""), 1);
}

}  // namespace
}  // namespace romsift
