#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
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

/// What one window of a walk holds: its number (1-based), the position of its first byte and,
/// for each of the walk's patterns in order, the position in the source of the pattern's first
/// occurrence in the window, or 0.
struct WindowHits {
  Position window = 0;
  Position start = 0;
  std::array<Position, PatternSet::kMaxPatterns> at{};
};

/// How the pass runs. The defaults are the program's but for the worker count, which the host
/// decides at start; the rest is for tests.
struct PassOptions {
  /// Bytes read per span.
  static constexpr std::size_t kSpan = 131072;
  /// Windows with a hit a walk may hold before the pass leaves the rest of that walk to its own
  /// window reads: the bound on memory however many hits a source holds.
  static constexpr std::size_t kHitLimit = 8192;
  /// The least number of data bytes to search for which workers pay for their start.
  static constexpr Position kParallelFrom = Position{8} << 20;
  using StartHook = std::function<void(std::size_t)>;

  /// The most worker threads the pass may start (1: none).
  std::size_t workers = 1;
  /// The data bytes from which it starts them.
  Position parallel_from = kParallelFrom;
  /// The chunks the bytes are cut into; 0: as the pass chooses.
  std::size_t chunks = 0;
  std::size_t span = kSpan;
  std::size_t hit_limit = kHitLimit;
  SearchKernel kernel = best_search_kernel();
  /// Called before worker n (0-based) starts; what it throws is what that start would throw.
  StartHook start_hook;
};

/// The searches' one pass over the source: each walk gets, in window order, exactly the windows
/// with a hit that reading and searching each window on its own would find, and a failure at
/// exactly the window read that would meet it, while the source is read once. The bytes the
/// walks need are cut at window starts into chunks, each searched on its own, in spans, for the
/// patterns of every walk together; worker threads, if any, search chunks ahead of the walks,
/// which take the chunks' results in chunk order.
///
/// A span read that fails, or comes back short of the source's length at start-up, is no error
/// by itself: the chunk stops there. A window the pass did not see whole (after such a read, or
/// after a walk's list of windows with a hit grew to its limit) is read and searched on its own
/// when the walk reaches it, with the read the window walk made, which raises its failure there.
class SourcePass {
  class Impl;

 public:
  /// The most workers any host gives the pass.
  static constexpr std::size_t kMaxWorkers = 4;

  /// The windows of one walk.
  class Walk {
   public:
    /// The first window with a hit among windows from to last, in window order, or none. Every
    /// window the pass did not see whole is read (and searched) here, in order, even if it holds
    /// no hit.
    std::optional<WindowHits> next_hit(Position from, Position last);
    /// Stops and joins the pass's workers, if any run, before the scan writes: from here on no
    /// read of the pass happens while no walk asks for a window. The chunks they searched stay;
    /// the rest are searched on the calling thread.
    void join();

   private:
    friend class SourcePass;
    Walk(Impl& pass, std::size_t index) : pass_(&pass), index_(index) {}
    Impl* pass_;
    std::size_t index_;
  };

  explicit SourcePass(Files& files, PassOptions options = {});
  /// Joins the workers.
  ~SourcePass();
  SourcePass(const SourcePass&) = delete;
  SourcePass& operator=(const SourcePass&) = delete;

  /// Adds a walk before the first next_hit. All walks together hold at most
  /// PatternSet::kMaxPatterns non-empty patterns; windows are at most 65535 bytes long.
  Walk add_walk(WindowWalk walk);
  /// The source's data ranges (0-based offsets), in order, before the first next_hit; without
  /// them the whole source is data. Everything outside them is a hole: its bytes are taken as 00
  /// and not read.
  void add_data_ranges(std::vector<ByteRange> ranges);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace romsift
