#include "run/source_pass.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace romsift {

namespace {

constexpr Position kNoEnd = std::numeric_limits<Position>::max();
/// The data bytes of a chunk when the pass chooses, as long as there are at most
/// kChunksPerWorker per searching thread: small enough that a scan that stops early has read
/// little more than it needed, large enough that the window two chunks both read costs under one
/// percent.
constexpr Position kChunkBytes = Position{4} << 20;
constexpr Position kChunksPerWorker = 8;

/// A window's first occurrences, offsets within the window (1-based, 0: none). In a walk's list,
/// an entry with until set stands for windows window to until - 1, which the pass did not see
/// whole and the walk reads on its own.
struct Entry {
  Position window = 0;
  Position until = 0;
  std::array<std::uint16_t, PatternSet::kMaxPatterns> first{};
  bool any = false;
};

/// What the search of one chunk found, per walk: its windows with a hit, in window order, and
/// the first window it did not decide (the chunk's end when it read them all whole).
struct ChunkResult {
  std::vector<std::vector<Entry>> hits;
  std::vector<Position> decided;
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
  std::size_t span = PassOptions::kSpan;
  std::size_t hit_limit = PassOptions::kHitLimit;
  SearchKernel kernel = SearchKernel::Scalar;

  Position window_start(std::size_t walk, Position window) const noexcept {
    return walks[walk].first + (window - 1) * kBlockSpan;
  }
  Position window_end(std::size_t walk, Position window) const noexcept {
    return window_start(walk, window) + walks[walk].length - 1;
  }
  /// The first window of walk w that starts at or after position at (count + 1 if none).
  Position window_from(std::size_t w, Position at) const noexcept {
    const WindowWalk& walk = walks[w];
    if (walk.count < 1 || walk.patterns.empty()) return 1;
    if (at <= walk.first) return 1;
    return std::min(walk.count, (at - walk.first + kBlockSpan - 1) / kBlockSpan) + 1;
  }
  /// Fills buffer with the bytes from position on, holes as 00.
  ReadResult read(Files& files, Position position, std::span<std::uint8_t> buffer) const {
    if (data.empty()) return files.source().try_read_at(position, buffer);
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    const Position end = position + static_cast<Position>(buffer.size()) - 1;
    auto range = std::lower_bound(data.begin(), data.end(), position,
                                  [](const auto& r, Position p) { return r.second < p; });
    for (; range != data.end() && range->first <= end; ++range) {
      const Position from = std::max(range->first, position);
      const Position to = std::min(range->second, end);
      const auto offset = static_cast<std::size_t>(from - position);
      ReadResult result = files.source().try_read_at(
          from, buffer.subspan(offset, static_cast<std::size_t>(to - from + 1)));
      if (result.failure) {
        result.got += offset;
        return result;
      }
    }
    return {buffer.size(), std::nullopt, {}};
  }
};

/// The search of one chunk, as the window walks would have seen its windows: it reads from the
/// first window's start to the last window's end in spans, searches each span for every
/// pattern, and decides each window once it has read the window's bytes whole. Each decided
/// window with a hit goes to the chunk's result, at most the hit limit per walk: a walk's later
/// windows are then left undecided, as are those after a read that failed or came back short.
class Search {
 public:
  explicit Search(const Plan& plan) : plan_(plan), walks_(plan.walks.size()) {
    for (std::size_t w = 0; w < walks_.size(); ++w) {
      // Windows being decided at one time lie within a span and a window of each other.
      walks_[w].pending.resize((plan.span + static_cast<std::size_t>(plan.walks[w].length)) /
                                   static_cast<std::size_t>(kBlockSpan) +
                               4);
    }
    next_window_.resize(plan.patterns.size(), 1);
    // Each span lands on a page boundary, as cat's buffer does: some processors copy from the
    // page cache several times slower into a buffer that begins just behind one.
    constexpr std::size_t kPage = 4096;
    buffer_.resize(plan.keep + plan.span + kPage);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer_.data() + plan.keep);
    head_ = plan.keep + (kPage - address % kPage) % kPage;
  }

  /// Searches each walk's windows from first[w] to before end[w] into out.
  void run(Files& files, const std::vector<Position>& first, const std::vector<Position>& end,
           ChunkResult& out) {
    files_ = &files;
    out.hits.resize(walks_.size());
    out.decided = first;
    Position read_from = kNoEnd;
    read_end_ = 0;
    for (std::size_t w = 0; w < walks_.size(); ++w) {
      out.hits[w].clear();
      walks_[w].decided = first[w];
      walks_[w].seen_end = end[w];
      std::fill(walks_[w].pending.begin(), walks_[w].pending.end(), Entry{});
      if (first[w] >= end[w]) continue;
      read_from = std::min(read_from, plan_.window_start(w, first[w]));
      read_end_ = std::max(read_end_, plan_.window_end(w, end[w] - 1));
    }
    for (std::size_t k = 0; k < next_window_.size(); ++k) {
      next_window_[k] = first[plan_.owners[k].first];
    }
    if (read_from == kNoEnd) return;
    read_end_ = std::min(read_end_, plan_.last);
    next_read_ = read_from;
    kept_ = 0;
    out_ = &out;
    while (advance()) {
    }
    for (std::size_t w = 0; w < walks_.size(); ++w) out.decided[w] = walks_[w].decided;
  }

 private:
  /// What the search knows of one walk's windows: those below decided are decided, those from
  /// seen_end on are left to others.
  struct Progress {
    Position decided = 1;
    Position seen_end = 0;
    /// Windows being decided, by window number modulo their count.
    std::vector<Entry> pending;
  };

  /// Hands the occurrences of one span's search to the search, keeping its from in step.
  class Sink final : public OccurrenceSink {
   public:
    Sink(Search& search, std::span<std::size_t> from, std::size_t size)
        : search_(search), from_(from), size_(size) {}

    /// The search's from for pattern k: where the search wants it, relative to the text.
    void place(std::size_t k) noexcept {
      const Position wanted = search_.wanted_from(k);
      from_[k] = wanted == 0 ? size_
                             : static_cast<std::size_t>(std::clamp<Position>(
                                   wanted - search_.text_base_, 0, static_cast<Position>(size_)));
    }

    void found(std::size_t k, std::size_t at) override {
      search_.found(k, search_.text_base_ + static_cast<Position>(at));
      place(k);
    }

   private:
    Search& search_;
    std::span<std::size_t> from_;
    std::size_t size_;
  };

  /// The first position from which pattern k is looked for, or 0 when it no longer is.
  Position wanted_from(std::size_t k) const noexcept {
    const std::size_t w = plan_.owners[k].first;
    const Position j = next_window_[k];
    if (j >= walks_[w].seen_end) return 0;
    return plan_.window_start(w, j);
  }
  Entry& pending(std::size_t w, Position window) {
    std::vector<Entry>& ring = walks_[w].pending;
    Entry& e = ring[static_cast<std::size_t>(window) % ring.size()];
    if (e.window != window) e = Entry{window, 0, {}, false};
    return e;
  }

  /// Pattern k occurs at position at, the first occurrence at or after wanted_from(k): it is the
  /// first in every window not decided yet that begins at or before it, and counts in those it
  /// fits in wholly.
  void found(std::size_t k, Position at) {
    const auto [w, place] = plan_.owners[k];
    const Position length = plan_.walks[w].length;
    const auto size = static_cast<Position>(plan_.patterns[k].size());
    Position j = next_window_[k];
    for (; j < walks_[w].seen_end && plan_.window_start(w, j) <= at; ++j) {
      const Position start = plan_.window_start(w, j);
      if (at + size <= start + length) {
        Entry& e = pending(w, j);
        e.first[place] = static_cast<std::uint16_t>(at - start + 1);
        e.any = true;
      }
    }
    next_window_[k] = j;
  }

  /// Windows of walk w whose bytes end at or before position end are decided.
  void decide_through(std::size_t w, Position end) {
    Progress& s = walks_[w];
    const WindowWalk& walk = plan_.walks[w];
    // Only a window read whole counts: the window walk read each whole, so a window whose end the
    // search did not get (a failure) is left to its own read, even if its hits are known.
    Position whole = s.seen_end;
    if (end < read_end_) {
      whole = end < walk.first + walk.length - 1
                  ? 1
                  : (end - (walk.first + walk.length - 1)) / kBlockSpan + 2;
    }
    Position decided = std::min(s.seen_end, whole);
    for (std::size_t k = 0; k < plan_.owners.size(); ++k) {
      if (plan_.owners[k].first != w) continue;
      Position& j = next_window_[k];
      // A window the search has seen whole without an occurrence of the pattern holds none.
      while (j < s.seen_end && std::min(plan_.window_end(w, j), read_end_) <= end) ++j;
      decided = std::min(decided, j);
    }
    std::vector<Entry>& hits = out_->hits[w];
    for (; s.decided < decided; ++s.decided) {
      Entry& e = s.pending[static_cast<std::size_t>(s.decided) % s.pending.size()];
      if (e.window != s.decided || !e.any) continue;
      if (hits.size() >= plan_.hit_limit) {
        s.seen_end = s.decided;
        return;
      }
      hits.push_back(e);
      e = Entry{};
    }
  }

  /// Reads and searches the next span; false when the search has ended.
  bool advance() {
    Position stretch_end = kNoEnd;
    if (!plan_.searched.empty()) {
      // Holes hold no occurrence: the search jumps to the next stretch around data.
      const auto stretch =
          std::lower_bound(plan_.searched.begin(), plan_.searched.end(), next_read_,
                           [](const auto& s, Position p) { return s.second < p; });
      if (stretch == plan_.searched.end() || stretch->first > read_end_) {
        for (std::size_t w = 0; w < walks_.size(); ++w) decide_through(w, read_end_);
        return false;
      }
      if (stretch->first > next_read_) {
        // Every window that ends before the stretch is decided first: the hole holds no
        // occurrence, and a window left open across a long hole would share its place in the
        // pending ring with one the stretch's hits land in.
        for (std::size_t w = 0; w < walks_.size(); ++w) decide_through(w, stretch->first - 1);
        next_read_ = stretch->first;
        kept_ = 0;
      }
      stretch_end = stretch->second;
    }
    const auto want = static_cast<std::size_t>(
        std::min<Position>({static_cast<Position>(plan_.span), read_end_ - next_read_ + 1,
                            stretch_end - next_read_ + 1}));
    const ReadResult read =
        plan_.read(*files_, next_read_, std::span<std::uint8_t>(buffer_.data() + head_, want));
    const std::size_t valid = read.failure ? read.got : want;
    text_base_ = next_read_ - static_cast<Position>(kept_);
    const ByteView text(buffer_.data() + head_ - kept_, kept_ + valid);

    const std::size_t count = plan_.patterns.size();
    std::array<std::size_t, PatternSet::kMaxPatterns> from{};
    Sink sink(*this, std::span<std::size_t>(from.data(), count), text.size());
    for (std::size_t k = 0; k < count; ++k) sink.place(k);
    plan_.set->find_each(text, std::span<std::size_t>(from.data(), count), sink, plan_.kernel);
    const Position text_end = text_base_ + static_cast<Position>(text.size()) - 1;
    bool open = false;
    for (std::size_t w = 0; w < walks_.size(); ++w) {
      decide_through(w, text_end);
      if (read.failure) walks_[w].seen_end = std::min(walks_[w].seen_end, walks_[w].decided);
      open = open || walks_[w].decided < walks_[w].seen_end;
    }
    next_read_ += static_cast<Position>(want);
    if (read.failure || next_read_ > read_end_ || !open) return false;
    // The bytes a pattern that begins in this span may still need from the next.
    const std::size_t kept = std::min(plan_.keep, text.size());
    std::memmove(buffer_.data() + head_ - kept, text.data() + text.size() - kept, kept);
    kept_ = kept;
    return true;
  }

  const Plan& plan_;
  Files* files_ = nullptr;
  std::vector<Progress> walks_;
  /// Per pattern: the first window of its walk whose first occurrence of it is not known yet.
  std::vector<Position> next_window_;
  ChunkResult* out_ = nullptr;
  Position next_read_ = 1;
  Position read_end_ = 0;
  /// The buffer: the last bytes of the previous span (the longest pattern less one) sit just
  /// before head_, the new span from head_ on (on a page boundary).
  std::vector<std::uint8_t> buffer_;
  std::size_t head_ = 0;
  std::size_t kept_ = 0;
  Position text_base_ = 1;
};

}  // namespace

class SourcePass::Impl {
 public:
  Impl(Files& files, PassOptions options) : files_(files), options_(std::move(options)) {
    options_.span = std::max<std::size_t>(options_.span, 1);
  }
  ~Impl() {
    if (pool_) pool_->stop();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  Impl(Impl&&) = delete;
  Impl& operator=(Impl&&) = delete;

  std::size_t add_walk(WindowWalk walk) {
    const std::size_t index = walks_.size();
    walks_.emplace_back().set.emplace(std::span<const ByteView>(walk.patterns));
    for (std::size_t place = 0; place < walk.patterns.size(); ++place) {
      plan_.owners.emplace_back(index, place);
      plan_.patterns.push_back(walk.patterns[place]);
    }
    plan_.walks.push_back(std::move(walk));
    return index;
  }
  void add_data_ranges(std::vector<ByteRange> ranges) { ranges_ = std::move(ranges); }
  void join() {
    if (!started_) start();
    if (pool_) pool_->stop();
  }
  std::optional<WindowHits> next_hit(std::size_t walk, Position from, Position last);

 private:
  /// A small pool of worker threads over the chunks, in the shape of zstd's: one mutex, one
  /// condition for the workers (a chunk to take, or stop) and one for the walks (a chunk's
  /// result). Chunks are taken in order, at most two per worker ahead of the first one the walks
  /// have not consumed; each sits in its slot of the ring until then.
  class Pool {
   public:
    Pool(Impl& pass, std::size_t workers, std::size_t chunks)
        : pass_(pass), slots_(2 * workers), chunks_(chunks) {}
    ~Pool() { stop(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    Pool(Pool&&) = delete;
    Pool& operator=(Pool&&) = delete;

    /// Starts up to workers threads; a thread that cannot be started is no error. Returns how
    /// many run.
    std::size_t start(std::size_t workers) {
      try {
        threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
          if (pass_.options_.start_hook) pass_.options_.start_hook(i);
          threads_.emplace_back([this] { work(); });
        }
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
      return threads_.size();
    }
    /// The result of chunk c, the next the walks consume, once a worker has it; null when no
    /// worker will (the pool stopped before one took it, or the worker could not allocate what
    /// the chunk's search needed): the caller searches it itself.
    ChunkResult* result(std::size_t c) {
      std::unique_lock lock(mutex_);
      Slot& slot = slots_[c % slots_.size()];
      done_.wait(lock, [&] {
        return (slot.chunk == c && (slot.state == State::Done || slot.state == State::Returned)) ||
               (stopped_ && c >= next_);
      });
      return slot.chunk == c && slot.state == State::Done ? &slot.result : nullptr;
    }
    /// The walks are done with chunk c: its slot is free for a later chunk.
    void release(std::size_t c) {
      {
        const std::scoped_lock lock(mutex_);
        slots_[c % slots_.size()].state = State::Free;
        consumed_ = c + 1;
      }
      work_.notify_one();
    }
    /// Stops the workers once they have finished the chunks they run, and joins them.
    void stop() {
      {
        const std::scoped_lock lock(mutex_);
        stopped_ = true;
      }
      work_.notify_all();
      done_.notify_all();
      for (std::thread& thread : threads_) thread.join();
      threads_.clear();
    }

   private:
    enum class State { Free, Running, Done, Returned };
    struct Slot {
      std::size_t chunk = 0;
      State state = State::Free;
      ChunkResult result;
    };

    void work() noexcept {
      std::unique_ptr<Search> search;
      std::unique_lock lock(mutex_);
      while (true) {
        work_.wait(lock, [this] {
          return stopped_ || (next_ < chunks_ && next_ < consumed_ + slots_.size());
        });
        if (stopped_) return;
        const std::size_t c = next_++;
        Slot& slot = slots_[c % slots_.size()];
        slot.chunk = c;
        slot.state = State::Running;
        lock.unlock();
        // A worker that cannot allocate gives the chunk back: the walks search it themselves,
        // where running out of memory is the run's to report.
        bool done = false;
        try {
          pass_.run_chunk(c, slot.result, search);
          done = true;
        } catch (const std::bad_alloc&) {
          search.reset();
        }
        lock.lock();
        slot.state = done ? State::Done : State::Returned;
        done_.notify_all();
      }
    }

    Impl& pass_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::size_t chunks_;
    /// The first chunk no worker has taken, and the first the walks have not consumed.
    std::size_t next_ = 0;
    std::size_t consumed_ = 0;
    bool stopped_ = false;
  };

  struct WalkState {
    /// Searches one window on its own, for the windows the pass did not see.
    std::optional<PatternSet> set;
    /// The walk's windows with a hit and the windows it reads on its own, from consumed chunks,
    /// in window order, until the walk takes them; held counts the hits among them.
    std::deque<Entry> items;
    std::size_t held = 0;
    /// Windows below covered are in items or hold no hit; windows from closed on are read on
    /// their own (the walk's list had grown to its limit).
    Position covered = 1;
    Position closed = kNoEnd;
    bool done = false;
  };

  void start();
  /// The data bytes from position from to position to.
  Position data_between(Position from, Position to) const noexcept;
  /// The position of the data byte nth (0-based) counted from the plan's first position.
  Position position_of_data(Position nth) const noexcept;
  /// Searches chunk c into out, with search made here if there is none yet.
  void run_chunk(std::size_t c, ChunkResult& out, std::unique_ptr<Search>& search) const {
    std::vector<Position> first(plan_.walks.size());
    std::vector<Position> end(plan_.walks.size());
    for (std::size_t w = 0; w < plan_.walks.size(); ++w) {
      first[w] = plan_.window_from(w, borders_[c]);
      end[w] = plan_.window_from(w, borders_[c + 1]);
    }
    if (!search) search = std::make_unique<Search>(plan_);
    search->run(files_, first, end, out);
  }
  /// Takes the next chunk's result into the walks' lists.
  void consume_next();
  std::optional<WindowHits> read_window(std::size_t walk, Position window);
  /// The walk found no hit up to last: past its last window, it is over.
  std::optional<WindowHits> none(std::size_t walk, Position last);

  Files& files_;
  PassOptions options_;
  Plan plan_;
  std::vector<ByteRange> ranges_;
  std::vector<WalkState> walks_;
  bool started_ = false;
  /// Chunk c holds the windows that start from borders_[c] to before borders_[c + 1].
  std::vector<Position> borders_;
  std::size_t next_chunk_ = 0;
  std::unique_ptr<Pool> pool_;
  /// The search and result of chunks searched on this thread.
  std::unique_ptr<Search> search_;
  ChunkResult result_;
  std::vector<std::uint8_t> window_;
};

void SourcePass::Impl::start() {
  started_ = true;
  plan_.span = options_.span;
  plan_.hit_limit = options_.hit_limit;
  plan_.kernel = options_.kernel;
  plan_.set.emplace(std::span<const ByteView>(plan_.patterns));
  std::size_t longest = 1;
  for (const ByteView p : plan_.patterns) longest = std::max(longest, p.size());
  plan_.keep = longest - 1;
  for (std::size_t w = 0; w < plan_.walks.size(); ++w) {
    const WindowWalk& walk = plan_.walks[w];
    if (walk.count < 1 || walk.patterns.empty()) continue;
    plan_.first = plan_.first == 0 ? walk.first : std::min(plan_.first, walk.first);
    plan_.last = std::max(plan_.last, plan_.window_end(w, walk.count));
  }
  const auto keep = static_cast<Position>(plan_.keep);
  for (const ByteRange& r : ranges_) {
    if (r.end <= r.start) continue;
    const Position from = r.start + 1;
    const Position to = r.end;
    plan_.data.emplace_back(from, to);
    if (!plan_.searched.empty() &&
        std::max<Position>(1, from - keep) <= plan_.searched.back().second + 1) {
      plan_.searched.back().second = to + keep;
    } else {
      plan_.searched.emplace_back(std::max<Position>(1, from - keep), to + keep);
    }
  }
  if (!ranges_.empty() && plan_.searched.empty()) {
    // A source of holes alone: a stretch past everything, so that the search skips it all.
    plan_.searched.emplace_back(kNoEnd - 1, kNoEnd - 1);
  }
  if (plan_.first == 0) return;

  // Chunks of about equal data bytes, holes left out.
  const Position bytes = data_between(plan_.first, plan_.last);
  const bool parallel = options_.workers > 1 && bytes >= options_.parallel_from;
  const std::size_t workers = parallel ? options_.workers : 1;
  Position chunks = static_cast<Position>(options_.chunks);
  if (chunks == 0) {
    // At least one chunk per worker, at most eight: past that chunks grow, so that each worker
    // reads long runs of the file (four readers of 4 MiB chunks from disk took twice cat's time).
    const auto threads = static_cast<Position>(workers);
    chunks = std::clamp<Position>(bytes / kChunkBytes, threads, kChunksPerWorker * threads);
  }
  chunks = std::clamp<Position>(chunks, 1, std::max<Position>(bytes, 1));
  borders_.push_back(plan_.first);
  for (Position c = 1; c < chunks; ++c) {
    borders_.push_back(std::max(borders_.back(), position_of_data(bytes * c / chunks)));
  }
  borders_.push_back(plan_.last + 1);
  const auto count = static_cast<std::size_t>(chunks);
  if (parallel && count > 1) {
    pool_ = std::make_unique<Pool>(*this, std::min(workers, count), count);
    // One worker beside the walks saves nothing: the walks search the chunks themselves.
    if (pool_->start(std::min(workers, count)) < 2) pool_.reset();
  }
}

Position SourcePass::Impl::data_between(Position from, Position to) const noexcept {
  if (to < from) return 0;
  // Without data ranges every byte is data; with them, a source of holes alone has none.
  if (plan_.data.empty()) return plan_.searched.empty() ? to - from + 1 : 0;
  Position bytes = 0;
  for (const auto& [a, b] : plan_.data) {
    if (b >= from && a <= to) bytes += std::min(b, to) - std::max(a, from) + 1;
  }
  return bytes;
}

Position SourcePass::Impl::position_of_data(Position nth) const noexcept {
  if (plan_.data.empty()) return plan_.first + nth;
  for (const auto& [a, b] : plan_.data) {
    if (b < plan_.first) continue;
    const Position from = std::max(a, plan_.first);
    if (nth <= b - from) return from + nth;
    nth -= b - from + 1;
  }
  return plan_.last;
}

void SourcePass::Impl::consume_next() {
  const std::size_t c = next_chunk_++;
  ChunkResult* result = pool_ ? pool_->result(c) : nullptr;
  if (result == nullptr) {
    run_chunk(c, result_, search_);
    result = &result_;
  }
  for (std::size_t w = 0; w < walks_.size(); ++w) {
    WalkState& s = walks_[w];
    const Position end = plan_.window_from(w, borders_[c + 1]);
    if (!s.done) {
      for (const Entry& e : result->hits[w]) {
        if (e.window >= s.closed) break;
        // The bound: the first windows in window order are kept, the rest read on their own.
        if (s.held >= plan_.hit_limit) {
          s.closed = e.window;
          break;
        }
        s.items.push_back(e);
        ++s.held;
      }
      const Position undecided = result->decided[w];
      if (undecided < std::min(end, s.closed)) {
        s.items.push_back({undecided, std::min(end, s.closed), {}, false});
      }
    }
    s.covered = end;
  }
  if (pool_) pool_->release(c);
}

std::optional<WindowHits> SourcePass::Impl::read_window(std::size_t walk, Position window) {
  const WindowWalk& w = plan_.walks[walk];
  window_.resize(static_cast<std::size_t>(w.length));
  files_.source().read_at(plan_.window_start(walk, window), window_);
  WindowHits hits;
  hits.window = window;
  hits.start = plan_.window_start(walk, window);
  walks_[walk].set->find_first(window_, hits.at, options_.kernel);
  if (std::all_of(hits.at.begin(), hits.at.end(), [](Position p) { return p == 0; })) {
    return std::nullopt;
  }
  for (Position& at : hits.at) {
    if (at > 0) at += hits.start - 1;
  }
  return hits;
}

std::optional<WindowHits> SourcePass::Impl::none(std::size_t walk, Position last) {
  WalkState& s = walks_[walk];
  if (last >= plan_.walks[walk].count) {
    s.done = true;
    s.items.clear();
    s.held = 0;
    // Once every walk is over, the workers are no longer needed.
    if (pool_ && std::all_of(walks_.begin(), walks_.end(),
                             [](const WalkState& other) { return other.done; })) {
      pool_->stop();
    }
  }
  return std::nullopt;
}

std::optional<WindowHits> SourcePass::Impl::next_hit(std::size_t walk, Position from,
                                                     Position last) {
  if (!started_) start();
  WalkState& s = walks_[walk];
  from = std::max<Position>(from, 1);
  if (s.done || plan_.walks[walk].patterns.empty()) return std::nullopt;
  while (true) {
    while (!s.items.empty()) {
      Entry& e = s.items.front();
      if (e.until == 0 ? e.window >= from : e.until > from) break;
      if (e.until == 0) --s.held;
      s.items.pop_front();
    }
    if (!s.items.empty()) {
      Entry& e = s.items.front();
      if (e.window > last) return std::nullopt;
      if (e.until == 0) {
        WindowHits hits;
        hits.window = e.window;
        hits.start = plan_.window_start(walk, e.window);
        for (std::size_t k = 0; k < e.first.size(); ++k) {
          if (e.first[k] > 0) hits.at[k] = hits.start + e.first[k] - 1;
        }
        s.items.pop_front();
        --s.held;
        return hits;
      }
      // Windows the pass did not see whole: each read on its own, in order.
      const Position until = e.until;
      const Position to = std::min(until, last + 1);
      for (Position j = std::max(from, e.window); j < to; ++j) {
        if (std::optional<WindowHits> hits = read_window(walk, j)) {
          if (j + 1 >= until) {
            s.items.pop_front();
          } else {
            s.items.front().window = j + 1;
          }
          return hits;
        }
      }
      if (to < until) {
        s.items.front().window = to;
        return std::nullopt;
      }
      s.items.pop_front();
      from = until;
      continue;
    }
    from = std::max(from, std::min(s.covered, s.closed));
    if (from > last) return none(walk, last);
    if (from >= s.closed || next_chunk_ + 1 >= borders_.size()) {
      for (; from <= last; ++from) {
        if (std::optional<WindowHits> hits = read_window(walk, from)) return hits;
      }
      return none(walk, last);
    }
    consume_next();
  }
}

std::optional<WindowHits> SourcePass::Walk::next_hit(Position from, Position last) {
  return pass_->impl_->next_hit(index_, from, last);
}

void SourcePass::Walk::join() {
  pass_->impl_->join();
}

SourcePass::SourcePass(Files& files, PassOptions options)
    : impl_(std::make_unique<Impl>(files, std::move(options))) {}

SourcePass::~SourcePass() = default;

SourcePass::Walk SourcePass::add_walk(WindowWalk walk) {
  return Walk(*this, impl_->add_walk(std::move(walk)));
}

void SourcePass::add_data_ranges(std::vector<ByteRange> ranges) {
  impl_->add_data_ranges(std::move(ranges));
}

void SourcePass::join() {
  impl_->join();
}

}  // namespace romsift
