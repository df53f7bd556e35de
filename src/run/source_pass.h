#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "common/byte_search.h"
#include "run/startup_values.h"
#include "services/files.h"

namespace romsift {

/// One window walk of a search over the source: `count` windows of `length` bytes, kBlockSpan
/// apart, the first at position `first`; in each, the first occurrence of each pattern counts.
struct WindowWalk {
  Position first = 1;
  Position length = 0;
  Position count = 0;
  /// Their bytes must outlive the pass.
  std::vector<ByteView> patterns;
};

/// What one window of a walk holds: its number (1-based) and, for each of the walk's patterns in
/// order, the 1-based offset in the window of its first occurrence, or 0.
struct WindowHits {
  Position window = 0;
  std::array<Position, PatternSet::kMaxPatterns> first{};
};

/// The searches' one sequential pass over the source. It reads the source in spans into one
/// buffer and searches each span once for the patterns of every walk together, keeping, for each
/// walk, the windows that hold a hit, in window order, as each window on its own would have given
/// them. The walks then take their windows from it (`Walk::next_hit`).
///
/// Exactness where the pass cannot see a window: a span read that fails, or comes back short of
/// the source's length at start-up, is no error by itself; the pass keeps the bytes it got and
/// stops there. A window it did not see whole (after such a
/// failure, past the windows it was set up for, or after a walk's list of windows with hits grew
/// to its limit) is read and searched on its own when the walk reaches it, with the read the
/// window walk always made, which raises its failure there.
class SourcePass {
 public:
  /// Bytes read per span.
  static constexpr std::size_t kSpan = 131072;
  /// Windows with a hit a walk may hold before the pass leaves the rest of that walk to its own
  /// window reads: the bound on memory however many hits a source holds.
  static constexpr std::size_t kHitLimit = 8192;

  /// The windows of one walk.
  class Walk {
   public:
    /// The first window with a hit among windows from to last, in window order, or none. Every
    /// window the pass did not see whole is read (and searched) here, in order, even if it holds
    /// no hit.
    std::optional<WindowHits> next_hit(Position from, Position last) {
      return pass_->next_hit(index_, from, last);
    }

   private:
    friend class SourcePass;
    Walk(SourcePass& pass, std::size_t index) : pass_(&pass), index_(index) {}
    SourcePass* pass_;
    std::size_t index_;
  };

  /// span and hit_limit other than the defaults, and another kernel than the machine's best,
  /// are for tests.
  explicit SourcePass(Files& files, std::size_t span = kSpan, std::size_t hit_limit = kHitLimit,
                      SearchKernel kernel = best_search_kernel());
  ~SourcePass() = default;
  SourcePass(const SourcePass&) = delete;
  SourcePass& operator=(const SourcePass&) = delete;
  SourcePass(SourcePass&&) = delete;
  SourcePass& operator=(SourcePass&&) = delete;

  /// Adds a walk before the first next_hit. All walks together hold at most
  /// PatternSet::kMaxPatterns non-empty patterns; windows are at most 65535 bytes long.
  Walk add_walk(WindowWalk walk);

 private:
  /// A window's first occurrences while the pass still decides them; offsets fit 16 bits.
  struct Entry {
    Position window = 0;
    std::array<std::uint16_t, PatternSet::kMaxPatterns> first{};
    bool any = false;
  };
  struct WalkState {
    WindowWalk walk;
    /// Searches one window on its own, for the windows the pass did not see.
    std::optional<PatternSet> set;
    /// The walk's patterns' numbers in the pass's set.
    std::vector<std::size_t> patterns;
    /// Every window below decided has its first occurrences known; windows with a hit among them
    /// wait in hits until the walk takes them.
    Position decided = 1;
    std::deque<Entry> hits;
    /// Windows from here on are left to their own reads.
    Position seen_end = 0;
    /// Windows being decided, by window number modulo their count.
    std::vector<Entry> pending;
  };
  struct PatternState {
    std::size_t walk = 0;
    /// Its place among the walk's patterns.
    std::size_t place = 0;
    Position length = 0;
    /// The first window of its walk whose first occurrence of this pattern is not known yet.
    Position next_window = 1;
  };
  class Sink;

  Position window_start(const WalkState& w, Position window) const noexcept {
    return w.walk.first + (window - 1) * kBlockSpan;
  }
  std::optional<WindowHits> next_hit(std::size_t walk, Position from, Position last);
  void start();
  /// Reads and searches the next span; false when the pass has ended.
  bool advance();
  /// Pattern k occurs at position at, the first occurrence at or after wanted_from(k).
  void found(std::size_t k, Position at);
  /// Windows of w that end at or before position end are decided for every pattern.
  void decide_through(WalkState& w, Position end);
  /// Leaves the windows of w from from_window on to their own reads.
  static void close_walk(WalkState& w, Position from_window) noexcept;
  /// The first position from which pattern k is looked for, or 0 when it no longer is.
  Position wanted_from(std::size_t k) const noexcept;
  Entry& pending(WalkState& w, Position window);
  std::optional<WindowHits> read_window(WalkState& w, Position window);

  Files& files_;
  std::size_t span_;
  std::size_t hit_limit_;
  SearchKernel kernel_;
  std::vector<WalkState> walks_;
  std::vector<PatternState> patterns_;
  std::vector<ByteView> all_patterns_;
  std::optional<PatternSet> set_;
  bool started_ = false;
  bool ended_ = false;
  /// The bytes the searches need: positions 1 (or the first window) to data_end_.
  Position next_read_ = 1;
  Position data_end_ = 0;
  /// The buffer: the last bytes of the previous span (the longest pattern less one) sit just
  /// before head_, the new span from head_ on (on a page boundary).
  std::size_t head_ = 0;
  std::size_t keep_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t kept_ = 0;
  Position text_base_ = 1;
  std::vector<std::uint8_t> window_;
};

}  // namespace romsift
