// The one pass over the source against the window walks it replaces: every window read on its own
// (00 past the end) and searched with the plain definition of a first occurrence. Whatever the
// span, the kernel, the order in which the walks take their windows, the limit on windows kept
// and a bad spot in the source, each walk gets exactly the windows with a hit the walk would
// find, and a failure exactly where the walk would meet it.
#include "run/source_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "benq/marker.h"
#include "generic/locator.h"
#include "support/errors.h"
#include "support/flasher_builder.h"
#include "support/memory_runs.h"
#include "typed/signatures.h"
#include "typed/typed_scan.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// One window with a hit as a walk takes it, or the error number that ended the walk.
struct Step {
  std::size_t walk = 0;
  Position window = 0;
  std::array<Position, PatternSet::kMaxPatterns> first{};
  int error = 0;
  friend bool operator==(const Step&, const Step&) = default;
};

std::ostream& operator<<(std::ostream& out, const Step& s) {
  out << "walk " << s.walk << " window " << s.window;
  if (s.error != 0) return out << " error " << s.error;
  for (Position p : s.first) out << ' ' << p;
  return out;
}

/// The windows the walk would find: each read on its own (00 past the end) and searched by the
/// plain definition: the first start q in the window with every byte of the pattern equal and
/// q + length within the window. (The starts of each pattern are listed once for the whole
/// source and its 00 fill, by comparing at every offset.) A window that reaches the bad byte
/// (0-based, inside the source) ends the walk with its number.
std::vector<Step> plain_walk(const Bytes& source, std::size_t index, const WindowWalk& walk,
                             std::optional<std::size_t> bad = std::nullopt) {
  std::vector<Step> steps;
  if (walk.count < 1) return steps;
  Bytes filled = source;
  filled.resize(
      std::max(source.size(), static_cast<std::size_t>(
                                  walk.first - 1 + (walk.count - 1) * kBlockSpan + walk.length)),
      0);
  std::vector<std::vector<std::size_t>> starts(walk.patterns.size());
  for (std::size_t k = 0; k < walk.patterns.size(); ++k) {
    const ByteView p = walk.patterns[k];
    for (std::size_t q = 0; q + p.size() <= filled.size(); ++q) {
      if (filled[q] == p[0] && std::memcmp(filled.data() + q, p.data(), p.size()) == 0) {
        starts[k].push_back(q);
      }
    }
  }
  for (Position j = 1; j <= walk.count; ++j) {
    const std::size_t from = static_cast<std::size_t>(walk.first - 1 + (j - 1) * kBlockSpan);
    const std::size_t to = from + static_cast<std::size_t>(walk.length);
    if (bad && *bad < source.size() && *bad >= from && *bad < to) {
      steps.push_back({index, j, {}, 57});
      return steps;
    }
    Step s{index, j, {}, 0};
    bool any = false;
    for (std::size_t k = 0; k < walk.patterns.size(); ++k) {
      const auto q = std::lower_bound(starts[k].begin(), starts[k].end(), from);
      if (q != starts[k].end() && *q + walk.patterns[k].size() <= to) {
        s.first[k] = static_cast<Position>(*q - from) + 1;
        any = true;
      }
    }
    if (any) steps.push_back(s);
  }
  return steps;
}

/// The walks taken in the given order, each to its last window; an error ends everything.
std::vector<Step> take(std::vector<SourcePass::Walk>& walks, const std::vector<Position>& counts,
                       const std::vector<std::size_t>& order) {
  std::vector<Step> steps;
  for (const std::size_t w : order) {
    Position from = 1;
    const std::optional<ErrorNumber> error = error_of([&] {
      while (const std::optional<WindowHits> hit = walks[w].next_hit(from, counts[w])) {
        steps.push_back({w, hit->window, hit->first, 0});
        from = hit->window + 1;
      }
    });
    if (error) {
      // The window the failure came from is the first one not taken yet that reaches it.
      steps.push_back({w, 0, {}, static_cast<int>(*error)});
      return steps;
    }
  }
  return steps;
}

/// The two scans' walks over the bench's source, as the program makes them.
std::vector<WindowWalk> program_walks(const SearchBench& bench) {
  return {generic_walk(bench.run), typed_walk(bench.run)};
}

/// A source of fragments: whole and cut patterns of both scans, 00 and FF runs, noise.
Bytes fragment_source(std::mt19937& random, std::size_t length) {
  std::vector<ByteView> patterns = {ByteView(kTypicalString), kBenqMarker};
  for (const SignatureSet& s : kSignatureTable) patterns.push_back(s.locator);
  Bytes bytes;
  while (bytes.size() < length) {
    const auto pick = random() % 10;
    if (pick < 4) {
      const ByteView p = patterns[random() % patterns.size()];
      const std::size_t keep = random() % 4 == 0 ? random() % p.size() : p.size();
      bytes.insert(bytes.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(keep));
    } else {
      bytes.insert(bytes.end(), random() % 3000,
                   pick < 6   ? 0x00
                   : pick < 8 ? 0xFF
                              : static_cast<std::uint8_t>(random()));
    }
  }
  bytes.resize(length);
  return bytes;
}

std::vector<SearchKernel> available_kernels() {
  std::vector<SearchKernel> kernels;
  for (SearchKernel k : {SearchKernel::Scalar, SearchKernel::Sse2, SearchKernel::Avx2}) {
    if (search_kernel_available(k)) kernels.push_back(k);
  }
  return kernels;
}

class SourcePassExactness : public ::testing::TestWithParam<SearchKernel> {
 protected:
  /// The pass over source with span and limit, taken in order, against the plain walks.
  void expect_exact(const Bytes& source, std::size_t span, std::size_t limit,
                    const std::vector<std::size_t>& order,
                    std::optional<std::size_t> bad = std::nullopt) {
    SearchBench bench(source);
    if (bad)
      bench.fs.set_bad_byte("fw.exe", static_cast<Position>(*bad), ErrorNumber::DeviceIOError);
    const std::vector<WindowWalk> defs = program_walks(bench);
    SourcePass pass(bench.files, span, limit, GetParam());
    std::vector<SourcePass::Walk> walks;
    std::vector<Position> counts;
    for (const WindowWalk& w : defs) {
      walks.push_back(pass.add_walk(w));
      counts.push_back(w.count);
    }
    std::vector<Step> expected;
    for (const std::size_t w : order) {
      const std::vector<Step> part = plain_walk(source, w, defs[w], bad);
      expected.insert(expected.end(), part.begin(), part.end());
      if (!part.empty() && part.back().error != 0) {
        expected.back().window = 0;
        break;
      }
    }
    EXPECT_EQ(take(walks, counts, order), expected)
        << source.size() << " bytes, span " << span << ", limit " << limit
        << (bad ? ", bad byte " + std::to_string(*bad) : std::string());

    // Without a failure or a full list, the bytes are read once, in spans, in order, from the
    // first byte to the end of the last window, and no window is read on its own.
    if (bad || limit < SourcePass::kHitLimit || source.size() < 20000) return;
    Position end = 0;
    for (const WindowWalk& w : defs) {
      end = std::max(end, w.first + (w.count - 1) * kBlockSpan + w.length - 1);
    }
    std::vector<std::pair<Position, std::size_t>> spans;
    for (Position at = 1; at <= end; at += static_cast<Position>(span)) {
      spans.emplace_back(at, static_cast<std::size_t>(
                                 std::min<Position>(static_cast<Position>(span), end - at + 1)));
    }
    EXPECT_EQ(bench.log.reads, spans);
  }
};

TEST_P(SourcePassExactness, RandomSourcesOfFragmentsOnEverySpan) {
  std::mt19937 random(1313);
  const std::vector<std::size_t> lengths = {0,     19999, 20000, 20007,  20029,  20030,
                                            40038, 60500, 61000, 131072, 131101, 262200};
  for (int round = 0; round < 24; ++round) {
    const std::size_t length =
        round < 12 ? lengths[static_cast<std::size_t>(round)] : 20000 + random() % 250000;
    const Bytes source = fragment_source(random, length);
    std::vector<std::size_t> spans = {20007, 20038, 65536, 131072};
    if (length <= 20030) spans.insert(spans.end(), {1, 29, 30, 31, 64});
    if (length <= 61000) spans.push_back(1000);
    for (const std::size_t span : spans) {
      SCOPED_TRACE(::testing::Message() << "round " << round);
      expect_exact(source, span, SourcePass::kHitLimit, {0, 1});
      expect_exact(source, span, SourcePass::kHitLimit, {1, 0});
      if (HasFailure()) return;
    }
    // Lists of windows with a hit cut short: the rest is read window by window, exactly.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      expect_exact(source, 4096, limit, {0, 1});
    }
  }
}

TEST_P(SourcePassExactness, PatternsAcrossEverySeam) {
  // One pattern at each offset around the borders of spans, of generic windows (rem 500) and of
  // typed windows (the 38-byte overlap): first in both windows when it begins at a window
  // start, cut by a border, and a BenQ marker cut by the end, completed by the 00 fill.
  std::vector<ByteView> patterns = {ByteView(kTypicalString), kBenqMarker,
                                    kSignatureTable[2].locator};
  const std::size_t length = 60500;
  const std::vector<std::size_t> borders = {4096,  8192,  20000, 20500, 20508,
                                            40038, 40500, 40538, length};
  for (const ByteView pattern : patterns) {
    for (const std::size_t border : borders) {
      for (std::size_t at = border - 32; at <= border + 2 && at < length; ++at) {
        Bytes source(length, 0xFF);
        for (std::size_t i = 0; i < pattern.size() && at + i < length; ++i) {
          source[at + i] = pattern[i];
        }
        expect_exact(source, 4096, SourcePass::kHitLimit, {0, 1});
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(SourcePassExactness, ABadSpotFailsWhereTheWindowWalkMeetsIt) {
  // A bad byte anywhere: before window 1 of the generic walk (read by the typed walk alone), in
  // a window overlap, in each span, at the end. The walks take their windows in the program's
  // order; each gets every window before the one that reaches the spot, then its error.
  std::mt19937 random(57);
  const Bytes source = fragment_source(random, 160500);
  std::vector<std::size_t> spots = {0,     499,   500,    20499,  20500,  20507,
                                    20508, 40037, 131071, 131072, 131101, 160499};
  for (int i = 0; i < 12; ++i) spots.push_back(random() % source.size());
  for (const std::size_t spot : spots) {
    for (const std::size_t span : {std::size_t{65536}, SourcePass::kSpan}) {
      expect_exact(source, span, SourcePass::kHitLimit, {0, 1}, spot);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SourcePassExactness, ::testing::ValuesIn(available_kernels()),
                         [](const ::testing::TestParamInfo<SearchKernel>& param) {
                           return std::string(search_kernel_name(param.param));
                         });

TEST(SourcePass, KeepsABoundedListOfWindowsWithAHit) {
  // A source with the typed walk's patterns in every window: the pass keeps at most its limit
  // of them for a walk that has not taken any, and leaves the rest to window reads.
  Bytes source(std::size_t{20000} * 40, 0xFF);
  for (std::size_t w = 0; w < 40; ++w) {
    const ByteView l = kSignatureTable[0].locator;
    std::copy(l.begin(), l.end(), source.begin() + static_cast<std::ptrdiff_t>(w * 20000 + 7));
  }
  SearchBench bench(source);
  const std::vector<WindowWalk> defs = program_walks(bench);
  SourcePass pass(bench.files, SourcePass::kSpan, 5);
  SourcePass::Walk generic = pass.add_walk(defs[0]);
  SourcePass::Walk typed = pass.add_walk(defs[1]);
  EXPECT_EQ(generic.next_hit(1, 40), std::nullopt);
  // The whole source was read once for the generic walk; the typed walk had 5 windows kept.
  EXPECT_TRUE(bench.log.reads_of(20038).empty());
  Position taken = 0;
  for (auto hit = typed.next_hit(1, 40); hit; hit = typed.next_hit(hit->window + 1, 40)) {
    EXPECT_EQ(hit->window, ++taken);
    EXPECT_EQ(hit->first[0], 8);
  }
  EXPECT_EQ(taken, 40);
  std::vector<Position> windows;
  for (Position w = 6; w <= 40; ++w) windows.push_back((w - 1) * 20000 + 1);
  EXPECT_EQ(bench.log.reads_of(20038), windows);
}

}  // namespace
}  // namespace romsift::testing
