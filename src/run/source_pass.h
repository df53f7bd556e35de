#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

/// Bytes of the source that hold data: from 0-based offset on, length bytes. Everything outside
/// the data ranges given to a pass is a hole, which reads as 00.
struct DataRange {
  Position offset = 0;
  Position length = 0;
};

/// The searches' one pass over the source. It reads the source in spans and searches each span
/// once for the patterns of every walk together, keeping, for each walk, the windows that hold a
/// hit, in window order, as each window on its own would have given them. The walks then take
/// their windows from it (`Walk::next_hit`).
///
/// A large source is split into contiguous parts, which worker threads take in order, each
/// reading a part in its own spans into its own buffer ahead of the walks; an occurrence belongs to
/// the part it begins in, and the bytes a pattern needs past a part's end are read with that part.
/// A window that straddles parts is decided once every part it covers has read its share whole. The
/// walks take their windows in window order whatever part finished first. When the workers stop
/// (`join`, before a scan hands over to a writer, or when the workers cannot decide a window), the
/// rest of the pass runs on the calling thread from the first window the workers left undecided.
///
/// Exactness where the pass cannot see a window: a span read that fails, or comes back short of
/// the source's length at start-up, is no error by itself; the pass keeps the bytes it got and
/// stops there. A window it did not see whole (after such a failure, past the windows it was set
/// up for, or after a walk's list of windows with hits grew to its limit) is read and searched
/// on its own when the walk reaches it, with the read the window walk always made, which raises
/// its failure there.
class SourcePass {
 public:
  /// Bytes read per span.
  static constexpr std::size_t kSpan = 131072;
  /// Windows with a hit a walk may hold before the pass leaves the rest of that walk to its own
  /// window reads: the bound on memory however many hits a source holds.
  static constexpr std::size_t kHitLimit = 8192;
  /// The least number of bytes to search for which the pass starts workers, and the most
  /// workers it starts.
  static constexpr Position kParallelFrom = Position{8} << 20;
  static constexpr std::size_t kMaxWorkers = 4;
  /// The workers share the source out in parts of at least kPartBytes, at most kPartsPerWorker
  /// parts for each worker and at least one.
  static constexpr Position kPartBytes = Position{4} << 20;
  static constexpr std::size_t kPartsPerWorker = 8;
  /// Called before worker n (0-based) starts; what it throws is what that start would throw.
  using StartHook = std::function<void(std::size_t)>;

  /// The windows of one walk.
  class Walk {
   public:
    /// The first window with a hit among windows from to last, in window order, or none. Every
    /// window the pass did not see whole is read (and searched) here, in order, even if it holds
    /// no hit.
    std::optional<WindowHits> next_hit(Position from, Position last) {
      return pass_->next_hit(index_, from, last);
    }
    /// Stops the pass's workers before the scan writes: see SourcePass::join.
    void join() { pass_->join(); }

   private:
    friend class SourcePass;
    Walk(SourcePass& pass, std::size_t index) : pass_(&pass), index_(index) {}
    SourcePass* pass_;
    std::size_t index_;
  };

  /// span, hit_limit, another kernel than the machine's best, a worker count (0: as many as the
  /// process may run on, at most kMaxWorkers, and one below kParallelFrom bytes), a start
  /// hook and a part count (0: as kPartBytes and kPartsPerWorker give) are for tests.
  explicit SourcePass(Files& files, std::size_t span = kSpan, std::size_t hit_limit = kHitLimit,
                      SearchKernel kernel = best_search_kernel(), std::size_t workers = 0,
                      StartHook start_hook = {}, std::size_t parts = 0);
  /// Joins the workers.
  ~SourcePass();
  SourcePass(const SourcePass&) = delete;
  SourcePass& operator=(const SourcePass&) = delete;
  SourcePass(SourcePass&&) = delete;
  SourcePass& operator=(SourcePass&&) = delete;

  /// Adds a walk before the first next_hit. All walks together hold at most
  /// PatternSet::kMaxPatterns non-empty patterns; windows are at most 65535 bytes long.
  Walk add_walk(WindowWalk walk);
  /// The source's data ranges, in order, before the first next_hit; without them the whole
  /// source is data. The bytes of holes are taken as 00 and not read.
  void add_data_ranges(std::vector<DataRange> ranges);
  /// Stops and joins the workers, if any run: from here on no read of the pass happens while the
  /// caller does not ask for a window. The windows they decided stay; the rest of the pass reads
  /// on the calling thread.
  void join();

 private:
  /// A window's first occurrences while the pass still decides them; offsets fit 16 bits.
  struct Entry {
    Position window = 0;
    std::array<std::uint16_t, PatternSet::kMaxPatterns> first{};
    bool any = false;
  };
  /// What every search of the pass shares, fixed once the pass starts.
  struct Plan {
    std::vector<WindowWalk> walks;
    /// Each pattern's walk and its place among the walk's patterns.
    std::vector<std::pair<std::size_t, std::size_t>> owners;
    std::vector<ByteView> patterns;
    std::optional<PatternSet> set;
    /// The longest pattern less one.
    std::size_t keep = 0;
    /// The bytes the searches need: first to last.
    Position first = 0;
    Position last = 0;
    /// Where the search runs: the data ranges (1-based, inclusive) widened by keep 00 bytes on
    /// either side, merged; and the data ranges themselves. Empty: all of first to last is data.
    std::vector<std::pair<Position, Position>> searched;
    std::vector<std::pair<Position, Position>> data;
    std::size_t span = kSpan;
    SearchKernel kernel = SearchKernel::Scalar;

    Position window_start(std::size_t walk, Position window) const noexcept {
      return walks[walk].first + (window - 1) * kBlockSpan;
    }
    Position window_end(std::size_t walk, Position window) const noexcept {
      return window_start(walk, window) + walks[walk].length - 1;
    }
    /// Fills buffer with the bytes from position on, holes as 00.
    ReadResult read(Files& files, Position position, std::span<std::uint8_t> buffer) const;
  };
  class Search;
  class Worker;
  struct Shared;
  struct WalkState {
    /// Searches one window on its own, for the windows the pass did not see.
    std::optional<PatternSet> set;
    /// Windows with a hit below the search's decided, until the walk takes them.
    std::deque<Entry> hits;
    /// The first window the workers have not merged yet.
    Position merged = 1;
    bool walked = false;
  };

  std::optional<WindowHits> next_hit(std::size_t walk, Position from, Position last);
  void start();
  /// The data bytes from position from to position to.
  Position data_between(Position from, Position to) const noexcept;
  /// The position of the data byte nth (0-based) counted from the plan's first position.
  Position position_of_data(Position nth) const noexcept;
  /// Starts the workers over parts of the plan; false when fewer than two could be started.
  bool start_workers(std::size_t count);
  /// Makes the search on this thread, each walk from its window first (all from 1 if empty).
  void begin_here(std::vector<Position> first = {});
  /// The workers' answer for a window of a walk: a hit (out), no hit, not yet (a worker still
  /// reads it), or never (the workers left it undecided). Called with the mutex held.
  enum class Merge { Hit, Empty, Wait, Stuck };
  /// The first window from window on that merge must look at (the windows before it are
  /// decided without a hit). Called with the mutex held.
  Position skip(std::size_t walk, Position window);
  Merge merge(std::size_t walk, Position window, Entry& out);
  /// Stops and joins the workers and hands every walk, from its first window they did not
  /// decide, to the search on this thread.
  void stop_workers();
  std::optional<WindowHits> read_window(std::size_t walk, Position window);

  Files& files_;
  std::size_t span_;
  std::size_t hit_limit_;
  SearchKernel kernel_;
  std::size_t worker_count_;
  std::size_t part_count_;
  StartHook start_hook_;
  Plan plan_;
  std::vector<DataRange> ranges_;
  std::vector<WalkState> walks_;
  bool started_ = false;
  /// The search on this thread, once there are no workers.
  std::unique_ptr<Search> search_;
  std::unique_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Worker>> workers_;
  /// The part merge last found undecided.
  std::size_t blocking_ = 0;
  std::vector<std::uint8_t> window_;
};

}  // namespace romsift
