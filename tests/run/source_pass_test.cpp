// The one pass over the source against the window walks it replaces: every window read on its own
// (00 past the end) and searched with the plain definition of a first occurrence. Whatever the
// span, the kernel, the order in which the walks take their windows, the limit on windows kept
// and a bad spot in the source, each walk gets exactly the windows with a hit the walk would
// find, and a failure exactly where the walk would meet it.
#include "run/source_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <system_error>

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
/// source and its 00 fill, by comparing at every offset.) A window that reaches the bad byte (or,
/// cut, any byte from it on) (0-based, inside the source) ends the walk with its number.
std::vector<Step> plain_walk(const Bytes& source, std::size_t index, const WindowWalk& walk,
                             std::optional<std::size_t> bad = std::nullopt, bool cut = false) {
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
    // A file cut short at bad fails every window that reaches past the cut within the source.
    if (bad && *bad < source.size() && (cut ? to > *bad : *bad >= from && *bad < to)) {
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

/// The walks taken in the given order, each to its last window; an error ends everything. With
/// stop_first, the first walk stops at its first window with a hit and joins the pass, as the
/// generic scan does before it writes an image.
std::vector<Step> take(std::vector<SourcePass::Walk>& walks, const std::vector<Position>& counts,
                       const std::vector<std::size_t>& order, bool stop_first = false) {
  std::vector<Step> steps;
  for (const std::size_t w : order) {
    Position from = 1;
    const std::optional<ErrorNumber> error = error_of([&] {
      while (const std::optional<WindowHits> hit = walks[w].next_hit(from, counts[w])) {
        // The walk's view: offsets in the window, from the source positions.
        Step step{w, hit->window, {}, 0};
        for (std::size_t k = 0; k < hit->at.size(); ++k) {
          if (hit->at[k] > 0) step.first[k] = hit->at[k] - hit->start + 1;
        }
        steps.push_back(step);
        from = hit->window + 1;
        if (stop_first && w == order.front()) {
          walks[w].join();
          break;
        }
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

/// One way of running the pass over a source.
struct PassCase {
  std::size_t span = PassOptions::kSpan;
  std::size_t limit = PassOptions::kHitLimit;
  /// 0: as the program chooses (one worker on these small sources).
  std::size_t workers = 0;
  /// Parts the workers share the source out in; 0: as the pass chooses (one for each worker on
  /// these small sources).
  std::size_t parts = 0;
  std::vector<std::size_t> order = {0, 1};
  /// A bad byte (0-based) in the source, or, with shrink, the length the file is cut to after
  /// it was opened: every read within the start-up length past it comes back short.
  std::optional<std::size_t> bad;
  bool shrink = false;
  bool stop_first = false;
  /// The source's data ranges; its holes hold 00.
  std::vector<ByteRange> ranges;
  PassOptions::StartHook start_hook;
};

class SourcePassExactness : public ::testing::TestWithParam<SearchKernel> {
 protected:
  /// The pass over source with span and limit, taken in order, against the plain walks.
  void expect_exact(const Bytes& source, std::size_t span, std::size_t limit,
                    const std::vector<std::size_t>& order,
                    std::optional<std::size_t> bad = std::nullopt) {
    PassCase c;
    c.span = span;
    c.limit = limit;
    c.order = order;
    c.bad = bad;
    expect_exact(source, c);
  }

  void expect_exact(const Bytes& source, const PassCase& c) {
    SearchBench bench(source);
    // The read log is for one thread: workers read through a second opening of the source.
    Files direct(bench.fs);
    direct.open_source("fw.exe");
    if (c.bad && c.shrink) {
      bench.fs.rewrite("fw.exe",
                       Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(*c.bad)));
    } else if (c.bad) {
      bench.fs.set_bad_byte("fw.exe", static_cast<Position>(*c.bad), ErrorNumber::DeviceIOError);
    }
    const std::vector<WindowWalk> defs = program_walks(bench);
    const bool logged = c.workers <= 1 && !c.start_hook;
    const std::size_t first_op = bench.fs.operations().size();
    PassOptions options;
    options.workers = std::max<std::size_t>(c.workers, 1);
    options.parallel_from = 0;
    options.chunks = c.parts;
    options.span = c.span;
    options.hit_limit = c.limit;
    options.kernel = GetParam();
    options.start_hook = c.start_hook;
    SourcePass pass(logged ? bench.files : direct, options);
    if (!c.ranges.empty()) pass.add_data_ranges(c.ranges);
    std::vector<SourcePass::Walk> walks;
    std::vector<Position> counts;
    for (const WindowWalk& w : defs) {
      walks.push_back(pass.add_walk(w));
      counts.push_back(w.count);
    }
    std::vector<Step> expected;
    for (const std::size_t w : c.order) {
      std::vector<Step> part = plain_walk(source, w, defs[w], c.bad, c.shrink);
      if (c.stop_first && w == c.order.front() && !part.empty()) part.resize(1);
      expected.insert(expected.end(), part.begin(), part.end());
      if (!part.empty() && part.back().error != 0) {
        expected.back().window = 0;
        break;
      }
    }
    EXPECT_EQ(take(walks, counts, c.order, c.stop_first), expected)
        << source.size() << " bytes, span " << c.span << ", limit " << c.limit << ", workers "
        << c.workers << ", parts " << c.parts
        << (c.bad ? ", bad byte " + std::to_string(*c.bad) : std::string())
        << (c.shrink ? " (cut)" : "") << (c.stop_first ? ", first walk stopped" : "") << ", "
        << c.ranges.size() << " data ranges";

    if (!c.ranges.empty()) {
      // Holes are never read: every read lies within one data range (a window read on its own
      // would reach into the holes around it).
      const std::vector<MemoryFileSystem::Operation>& ops = bench.fs.operations();
      for (std::size_t i = first_op; i < ops.size(); ++i) {
        if (ops[i].op != MemoryFileSystem::Op::Read) continue;
        const auto end = ops[i].offset + static_cast<Position>(ops[i].length);
        EXPECT_TRUE(std::any_of(
            c.ranges.begin(), c.ranges.end(),
            [&](const ByteRange& r) { return ops[i].offset >= r.start && end <= r.end; }))
            << "read of " << ops[i].length << " at " << ops[i].offset;
      }
      return;
    }
    // Without a failure or a full list, the bytes are read once, in spans, in order, from the
    // first byte to the end of the last window, and no window is read on its own.
    if (!logged || c.bad || c.stop_first || c.limit < PassOptions::kHitLimit ||
        source.size() < 20000) {
      return;
    }
    Position end = 0;
    for (const WindowWalk& w : defs) {
      end = std::max(end, w.first + (w.count - 1) * kBlockSpan + w.length - 1);
    }
    std::vector<std::pair<Position, std::size_t>> spans;
    for (Position at = 1; at <= end; at += static_cast<Position>(c.span)) {
      spans.emplace_back(at, static_cast<std::size_t>(
                                 std::min<Position>(static_cast<Position>(c.span), end - at + 1)));
    }
    EXPECT_EQ(bench.log.reads, spans);
  }
};

/// Where the pass's parts begin for a source whose walks need positions 1 to last: the bytes
/// shared out evenly, part p from last * p / n + 1.
std::vector<std::size_t> part_borders(const Bytes& source, std::size_t parts) {
  const Position blocks = static_cast<Position>(source.size()) / kBlockSpan;
  const Position rem = static_cast<Position>(source.size()) % kBlockSpan;
  const Position last = std::max(blocks * kBlockSpan + 38, blocks * kBlockSpan + rem + 8);
  std::vector<std::size_t> borders;
  for (std::size_t p = 1; p < parts; ++p) {
    borders.push_back(
        static_cast<std::size_t>(last * static_cast<Position>(p) / static_cast<Position>(parts)));
  }
  return borders;
}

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
      expect_exact(source, span, PassOptions::kHitLimit, {0, 1});
      expect_exact(source, span, PassOptions::kHitLimit, {1, 0});
      if (HasFailure()) return;
    }
    // Lists of windows with a hit cut short: the rest is read window by window, exactly.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      expect_exact(source, 4096, limit, {0, 1});
    }
    // Split among 2 to 8 workers, in a part each or in three parts each (taken in turn), in
    // either order, with the generic walk stopped at its first hit, and with the lists cut
    // short.
    for (std::size_t workers = 2; workers <= 8; ++workers) {
      for (const std::size_t parts : {workers, 3 * workers}) {
        PassCase c;
        c.workers = workers;
        c.parts = parts;
        c.span = spans[(static_cast<std::size_t>(round) + workers) % spans.size()];
        expect_exact(source, c);
        c.order = {1, 0};
        expect_exact(source, c);
        c.order = {0, 1};
        c.stop_first = true;
        expect_exact(source, c);
        c.stop_first = false;
        c.span = 4096;
        c.limit = workers % 4;
        expect_exact(source, c);
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(SourcePassExactness, PatternsAcrossEveryPartBorder) {
  // One pattern at each offset around every part border, for 2 to 8 workers: whole just before
  // it, cut by it (the carry), just after it. Each occurrence is counted once, in every window
  // it fits in.
  const std::vector<ByteView> patterns = {ByteView(kTypicalString), kBenqMarker,
                                          kSignatureTable[2].locator};
  // Twelve parts for three workers are shorter than a window: a window covers up to five.
  const std::size_t length = 60500;
  for (const auto& [workers, parts] :
       {std::pair<std::size_t, std::size_t>{2, 2}, {3, 3}, {5, 5}, {8, 8}, {2, 7}, {3, 12}}) {
    for (const std::size_t border : part_borders(Bytes(length), parts)) {
      for (const ByteView pattern : patterns) {
        for (std::size_t at = border - pattern.size() - 2; at <= border + 1; ++at) {
          Bytes source(length, 0xFF);
          std::copy(pattern.begin(), pattern.end(),
                    source.begin() + static_cast<std::ptrdiff_t>(at));
          PassCase c;
          c.workers = workers;
          c.parts = parts;
          c.span = 4096;
          expect_exact(source, c);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST_P(SourcePassExactness, PartBordersAcrossWindowAndSpanBorders) {
  // Sources of 2 and 3 blocks with every remainder from 0 to 120: the part borders move across
  // the generic windows' starts and ends, the typed windows' 38-byte overlap and, with spans
  // that divide a part or miss it by a byte, the parts' last spans. A pattern cut by each
  // border rides along.
  std::mt19937 random(2026);
  for (const std::size_t blocks : {2U, 3U}) {
    for (std::size_t rem = 0; rem <= 120; ++rem) {
      Bytes source = fragment_source(random, blocks * 20000 + rem);
      for (const auto& [workers, parts] :
           {std::pair<std::size_t, std::size_t>{2, 2}, {3, 3}, {2, 5}}) {
        for (const std::size_t border : part_borders(source, parts)) {
          std::copy(kBenqMarker.begin(), kBenqMarker.end(),
                    source.begin() + static_cast<std::ptrdiff_t>(border - 5));
        }
        PassCase c;
        c.workers = workers;
        c.parts = parts;
        const std::size_t part = part_borders(source, parts).front();
        c.span = rem % 3 == 0 ? part : rem % 3 == 1 ? part - 1 : 29;
        expect_exact(source, c);
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(SourcePassExactness, HitsOnEitherSideOfALongHole) {
  // A locator in typed window 5, which runs from data into a hole longer than the windows the
  // pass keeps open at once; past the hole, another locator in each later window in turn. Both
  // are hits of their windows, whatever window the second falls in.
  const ByteView locator = kSignatureTable[0].locator;
  for (std::size_t window = 6; window <= 30; ++window) {
    const std::size_t data = (window - 1) * 20000 + 100;
    Bytes source(data + 30000, 0);
    std::fill_n(source.begin(), 100000, std::uint8_t{0xFF});
    std::fill_n(source.begin() + static_cast<std::ptrdiff_t>(data), 30000, std::uint8_t{0xFF});
    std::copy(locator.begin(), locator.end(), source.begin() + 99980);
    std::copy(locator.begin(), locator.end(),
              source.begin() + static_cast<std::ptrdiff_t>(data + 50));
    for (const std::size_t workers : {1U, 2U}) {
      for (const std::size_t span : {std::size_t{4096}, PassOptions::kSpan}) {
        SCOPED_TRACE(::testing::Message() << "second locator in window " << window);
        PassCase c;
        c.workers = workers;
        c.span = span;
        c.ranges = {{0, 100000},
                    {static_cast<Position>(data), static_cast<Position>(data) + 30000}};
        expect_exact(source, c);
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(SourcePassExactness, DataRangesSkipHoles) {
  // Holes hold 00 and are never read; patterns that begin or end in 00 (a locator's leading
  // 00 00, the BenQ marker's twelve 00 bytes) across a hole's edge are found through the 00
  // around each data range.
  std::mt19937 random(4096);
  const ByteView locator = kSignatureTable[1].locator;
  // The last rounds have holes longer than the windows the pass keeps open at once.
  for (int round = 0; round < 18; ++round) {
    const bool long_holes = round >= 12;
    const std::size_t length = (long_holes ? 600000 : 60000) + random() % 200000;
    const Bytes fragments = fragment_source(random, length);
    Bytes source(length, 0);
    std::vector<ByteRange> ranges;
    for (std::size_t at = random() % 5000; at < length;) {
      const std::size_t size = std::min<std::size_t>(1 + random() % 30000, length - at);
      ranges.push_back({static_cast<Position>(at), static_cast<Position>(at + size)});
      std::copy_n(fragments.begin() + static_cast<std::ptrdiff_t>(at), size,
                  source.begin() + static_cast<std::ptrdiff_t>(at));
      at += size + random() % (long_holes ? 300000 : 40000);
    }
    // A marker whose 00 tail runs into the hole after the first range, a locator whose 00 head
    // lies in the hole before the second.
    const ByteRange& one = ranges.front();
    const auto marker_at = static_cast<std::size_t>(one.end) - 18;
    if (one.end - one.start > 18 && marker_at + kBenqMarker.size() < length) {
      std::copy_n(kBenqMarker.begin(), 18, source.begin() + static_cast<std::ptrdiff_t>(marker_at));
    }
    if (ranges.size() > 1 && ranges[1].end - ranges[1].start > 4) {
      const auto head = static_cast<std::size_t>(ranges[1].start);
      std::copy(locator.begin() + 2, locator.end(),
                source.begin() + static_cast<std::ptrdiff_t>(head));
    }
    for (const std::size_t workers : {1U, 3U}) {
      PassCase c;
      c.workers = workers;
      c.span = round % 2 == 0 ? 4096 : PassOptions::kSpan;
      c.ranges = ranges;
      expect_exact(source, c);
      c.order = {1, 0};
      expect_exact(source, c);
    }
    // A source that is one hole: nothing is read at all.
    PassCase hole;
    hole.workers = 2;
    hole.ranges = {{0, 0}};
    expect_exact(Bytes(length, 0), hole);
    if (HasFailure()) return;
  }
}

TEST_P(SourcePassExactness, AWorkerThatCannotStartLeavesTheOthers) {
  // The n-th of four workers fails to start, out of threads or out of memory for its buffer:
  // the pass goes on with those before it, down to the single pass, exactly.
  std::mt19937 random(7);
  const Bytes source = fragment_source(random, 200000);
  for (std::size_t failing = 0; failing < 4; ++failing) {
    for (const bool memory : {false, true}) {
      PassCase c;
      c.workers = 4;
      c.span = 8192;
      c.start_hook = [failing, memory](std::size_t worker) {
        if (worker != failing) return;
        if (memory) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      };
      expect_exact(source, c);
      c.bad = 150000;
      expect_exact(source, c);
      if (HasFailure()) return;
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
        expect_exact(source, 4096, PassOptions::kHitLimit, {0, 1});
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
    for (const std::size_t span : {std::size_t{65536}, PassOptions::kSpan}) {
      expect_exact(source, span, PassOptions::kHitLimit, {0, 1}, spot);
      if (HasFailure()) return;
    }
    // The spot in one worker's part, as a bad byte and as the end of a file cut short under
    // the run: that part's windows from the spot on are read on their own when the walk
    // reaches them, and fail there; the other parts' stand, also those a worker takes after
    // the part that failed.
    for (const auto& [workers, parts] :
         {std::pair<std::size_t, std::size_t>{2, 2}, {3, 3}, {4, 4}, {8, 8}, {2, 6}, {3, 9}}) {
      for (const bool shrink : {false, true}) {
        PassCase c;
        c.workers = workers;
        c.parts = parts;
        c.span = 8192;
        c.bad = spot;
        c.shrink = shrink;
        expect_exact(source, c);
        c.order = {1, 0};
        expect_exact(source, c);
        if (HasFailure()) return;
      }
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
  PassOptions options;
  options.hit_limit = 5;
  SourcePass pass(bench.files, options);
  SourcePass::Walk generic = pass.add_walk(defs[0]);
  SourcePass::Walk typed = pass.add_walk(defs[1]);
  EXPECT_EQ(generic.next_hit(1, 40), std::nullopt);
  // The whole source was read once for the generic walk; the typed walk had 5 windows kept.
  EXPECT_TRUE(bench.log.reads_of(20038).empty());
  Position taken = 0;
  for (auto hit = typed.next_hit(1, 40); hit; hit = typed.next_hit(hit->window + 1, 40)) {
    EXPECT_EQ(hit->window, ++taken);
    EXPECT_EQ(hit->at[0], hit->start + 7);
  }
  EXPECT_EQ(taken, 40);
  std::vector<Position> windows;
  for (Position w = 6; w <= 40; ++w) windows.push_back((w - 1) * 20000 + 1);
  EXPECT_EQ(bench.log.reads_of(20038), windows);
}

TEST(SourcePass, WorkersKeepTheFirstWindowsWithAHitInWindowOrder) {
  // A typed locator in every window, or only in the last part's: four workers together keep
  // the bound's first windows in window order, whichever part finds its hits first. The typed
  // walk takes those without a read and reads on from the first window not kept.
  struct Case {
    const char* name;
    Position first_hit;
  };
  for (const Case c : {Case{"every window", 1}, Case{"last part only", 31}}) {
    SCOPED_TRACE(c.name);
    Bytes source(std::size_t{20000} * 40, 0xFF);
    for (auto w = static_cast<std::size_t>(c.first_hit); w <= 40; ++w) {
      const ByteView l = kSignatureTable[0].locator;
      std::copy(l.begin(), l.end(),
                source.begin() + static_cast<std::ptrdiff_t>((w - 1) * 20000 + 100));
    }
    SearchBench bench(source);
    Files direct(bench.fs);
    direct.open_source("fw.exe");
    const std::vector<WindowWalk> defs = program_walks(bench);
    PassOptions options;
    options.workers = 4;
    options.parallel_from = 0;
    options.span = 8192;
    options.hit_limit = 5;
    SourcePass pass(direct, options);
    SourcePass::Walk generic = pass.add_walk(defs[0]);
    SourcePass::Walk typed = pass.add_walk(defs[1]);
    EXPECT_EQ(generic.next_hit(1, 40), std::nullopt);
    const std::size_t typed_from = bench.fs.operations().size();
    Position taken = c.first_hit - 1;
    for (auto hit = typed.next_hit(1, 40); hit; hit = typed.next_hit(hit->window + 1, 40)) {
      EXPECT_EQ(hit->window, ++taken);
      EXPECT_EQ(hit->at[0], hit->start + 100);
    }
    EXPECT_EQ(taken, 40);
    const std::vector<MemoryFileSystem::Operation>& ops = bench.fs.operations();
    const Position sixth = (c.first_hit + 5 - 1) * 20000;
    for (std::size_t i = typed_from; i < ops.size(); ++i) {
      if (ops[i].op != MemoryFileSystem::Op::Read) continue;
      EXPECT_GE(ops[i].offset, sixth) << "a typed window kept by the workers read again";
    }
  }
}

}  // namespace
}  // namespace romsift::testing
