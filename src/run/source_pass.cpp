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
/// The data bytes of a chunk when the pass chooses: small enough that a scan that stops early has
/// read little more than it needed, large enough that the window two chunks both read costs
/// under one percent. At most kChunksPerThread per searching thread, so that each reads long runs.
constexpr Position kChunkBytes = Position{4} << 20;
constexpr Position kChunksPerThread = 8;

/// A window with a hit: each pattern's first occurrence as an offset in the window (1-based, 0:
/// none). With until set, it stands instead for windows window to until - 1, which the walk
/// reads on its own.
struct Entry {
  Position window = 0;
  Position until = 0;
  std::array<std::uint16_t, PatternSet::kMaxPatterns> first{};
};

/// What the search of one chunk gives each walk: its windows with a hit in window order, then,
/// if the search stopped early, the windows it left undecided.
using ChunkResult = std::vector<std::vector<Entry>>;

/// What every search of the pass shares, fixed once the pass starts.
struct Plan {
  Files* files = nullptr;
  PassOptions options;
  std::vector<WindowWalk> walks;
  /// Each pattern's walk and its place among the walk's patterns.
  std::vector<std::pair<std::size_t, std::size_t>> owners;
  std::vector<ByteView> patterns;
  std::optional<PatternSet> set;
  /// The longest pattern less one.
  std::size_t keep = 0;
  /// The bytes the walks need: positions first to last.
  Position first = 0;
  Position last = 0;
  /// The data ranges, in order: all of the bytes the walks need without a map of holes.
  bool mapped = false;
  std::vector<ByteRange> data;
  /// Chunk c holds the windows that start from borders[c] to before borders[c + 1].
  std::vector<Position> borders;

  Position window_start(std::size_t w, Position window) const noexcept {
    return walks[w].first + (window - 1) * kBlockSpan;
  }
  Position window_end(std::size_t w, Position window) const noexcept {
    return window_start(w, window) + walks[w].length - 1;
  }
  /// The first window of walk w that starts at or after position at (count + 1 if none).
  Position window_from(std::size_t w, Position at) const noexcept {
    const WindowWalk& walk = walks[w];
    if (walk.count < 1 || walk.patterns.empty() || at <= walk.first) return 1;
    return std::min(walk.count, (at - walk.first + kBlockSpan - 1) / kBlockSpan) + 1;
  }
  /// Fills buffer with the bytes from position on, holes as 00; never raises.
  ReadResult read(Position position, std::span<std::uint8_t> buffer) const {
    const Position end = position + static_cast<Position>(buffer.size());
    const auto zero = [&](Position from, Position to) {
      std::fill(buffer.begin() + (from - position), buffer.begin() + (to - position), 0);
    };
    Position at = position;
    auto range = std::lower_bound(data.begin(), data.end(), position,
                                  [](const ByteRange& r, Position p) { return r.end < p; });
    for (; range != data.end() && range->start + 1 < end; ++range) {
      const Position from = std::max(range->start + 1, position);
      const Position to = std::min(range->end + 1, end);
      zero(at, from);
      ReadResult result = files->source().try_read_at(
          from, buffer.subspan(static_cast<std::size_t>(from - position),
                               static_cast<std::size_t>(to - from)));
      if (result.failure) {
        result.got += static_cast<std::size_t>(from - position);
        return result;
      }
      at = to;
    }
    zero(at, end);
    return {buffer.size(), std::nullopt, {}};
  }
};

/// The one-thread search of a chunk's windows: it reads from the first window's start to the
/// last window's end in spans, searches each span for every pattern at once, and decides each
/// window once it has read the window's bytes whole. A decided window with a hit goes to the
/// result, at most the hit limit per walk; a walk's later windows are then left undecided, as
/// are those after a read that failed or came back short.
class Search final : public OccurrenceSink {
 public:
  explicit Search(const Plan& plan)
      : plan_(plan),
        next_window_(plan.patterns.size()),
        decided_(plan.walks.size()),
        end_(plan.walks.size()),
        rings_(plan.walks.size()),
        buffer_(new std::uint8_t[plan.keep + plan.options.span + kPage]) {
    for (std::size_t w = 0; w < rings_.size(); ++w) {
      // Windows being decided at one time lie within a span and a window of each other.
      rings_[w].resize((plan.options.span + static_cast<std::size_t>(plan.walks[w].length)) /
                           static_cast<std::size_t>(kBlockSpan) +
                       4);
    }
    // Each span lands on a page boundary, as cat's buffer does: some processors copy from the
    // page cache several times slower into a buffer that begins just behind one.
    const auto address = reinterpret_cast<std::uintptr_t>(buffer_.get() + plan.keep);
    head_ = plan.keep + (kPage - address % kPage) % kPage;
  }

  /// Searches chunk c into out.
  void run(std::size_t c, ChunkResult& out) {
    out_ = &out;
    out.resize(rings_.size());
    Position from = kNoEnd;
    read_end_ = 0;
    for (std::size_t w = 0; w < rings_.size(); ++w) {
      out[w].clear();
      std::fill(rings_[w].begin(), rings_[w].end(), Entry{});
      decided_[w] = plan_.window_from(w, plan_.borders[c]);
      end_[w] = plan_.window_from(w, plan_.borders[c + 1]);
      if (decided_[w] >= end_[w]) continue;
      from = std::min(from, plan_.window_start(w, decided_[w]));
      read_end_ = std::max(read_end_, plan_.window_end(w, end_[w] - 1));
    }
    for (std::size_t k = 0; k < next_window_.size(); ++k) {
      next_window_[k] = decided_[plan_.owners[k].first];
    }
    next_read_ = from;
    kept_ = 0;
    while (from != kNoEnd && advance()) {
    }
    for (std::size_t w = 0; w < rings_.size(); ++w) {
      const Position end = plan_.window_from(w, plan_.borders[c + 1]);
      if (decided_[w] < end) out[w].push_back({decided_[w], end, {}});
    }
  }

 private:
  static constexpr std::size_t kPage = 4096;

  /// Pattern k occurs at offset at of the text, the first occurrence at or after from_[k]: it is
  /// the first in every window not passed yet that begins at or before it, and counts in those it
  /// fits in wholly.
  void found(std::size_t k, std::size_t at) override {
    const auto [w, slot] = plan_.owners[k];
    const Position p = text_base_ + static_cast<Position>(at);
    const auto size = static_cast<Position>(plan_.patterns[k].size());
    Position& j = next_window_[k];
    for (; j < end_[w] && plan_.window_start(w, j) <= p; ++j) {
      const Position start = plan_.window_start(w, j);
      if (p + size > start + plan_.walks[w].length) continue;
      Entry& e = rings_[w][static_cast<std::size_t>(j) % rings_[w].size()];
      if (e.window != j) e = Entry{j, 0, {}};
      e.first[slot] = static_cast<std::uint16_t>(p - start + 1);
    }
    place(k);
  }

  /// Sets from_[k] to where pattern k is looked for next: its next window's start, or nowhere.
  void place(std::size_t k) noexcept {
    const std::size_t w = plan_.owners[k].first;
    const Position j = next_window_[k];
    from_[k] =
        j >= end_[w]
            ? text_size_
            : static_cast<std::size_t>(std::clamp<Position>(plan_.window_start(w, j) - text_base_,
                                                            0, static_cast<Position>(text_size_)));
  }

  /// Decides every window whose bytes end at or before position end. Only a window read whole
  /// counts: the window walk read each whole, so one whose end the search did not get is left to
  /// its own read, even if its hits are known.
  void decide_through(Position end) {
    for (std::size_t w = 0; w < rings_.size(); ++w) {
      std::vector<Entry>& hits = (*out_)[w];
      for (Position& j = decided_[w]; j < end_[w] && plan_.window_end(w, j) <= end; ++j) {
        Entry& e = rings_[w][static_cast<std::size_t>(j) % rings_[w].size()];
        if (e.window != j) continue;
        if (hits.size() >= plan_.options.hit_limit) {
          end_[w] = j;
          break;
        }
        hits.push_back(e);
        e = Entry{};
      }
    }
  }

  /// Reads and searches the next span; false when the search has ended.
  bool advance() {
    // Holes hold no occurrence: the search runs within keep bytes of data only, and jumps from
    // further away to keep bytes before the next data range.
    const auto keep = static_cast<Position>(plan_.keep);
    const auto data = std::lower_bound(plan_.data.begin(), plan_.data.end(), next_read_ - keep,
                                       [](const ByteRange& r, Position p) { return r.end < p; });
    const Position from =
        data == plan_.data.end() ? kNoEnd : std::max<Position>(data->start + 1 - keep, 1);
    if (from > read_end_) {
      decide_through(read_end_);
      return false;
    }
    if (from > next_read_) {
      // The windows that end before it are decided first: a window left open across a long
      // hole would share its place in the ring with one the next data's hits land in.
      decide_through(from - 1);
      next_read_ = from;
      kept_ = 0;
    }
    const auto want = static_cast<std::size_t>(
        std::min<Position>({static_cast<Position>(plan_.options.span), read_end_ - next_read_ + 1,
                            data->end + keep - next_read_ + 1}));
    const ReadResult read =
        plan_.read(next_read_, std::span<std::uint8_t>(buffer_.get() + head_, want));
    text_base_ = next_read_ - static_cast<Position>(kept_);
    text_size_ = kept_ + (read.failure ? read.got : want);
    const ByteView text(buffer_.get() + head_ - kept_, text_size_);
    const std::size_t count = plan_.patterns.size();
    for (std::size_t k = 0; k < count; ++k) place(k);
    plan_.set->find_each(text, std::span<std::size_t>(from_.data(), count), *this,
                         plan_.options.kernel);
    decide_through(text_base_ + static_cast<Position>(text_size_) - 1);
    next_read_ += static_cast<Position>(want);
    bool open = false;
    for (std::size_t w = 0; w < rings_.size(); ++w) {
      if (read.failure) end_[w] = decided_[w];
      open = open || decided_[w] < end_[w];
    }
    if (read.failure || next_read_ > read_end_ || !open) return false;
    // The bytes a pattern that begins in this span may still need from the next.
    kept_ = std::min(plan_.keep, text_size_);
    std::memmove(buffer_.get() + head_ - kept_, text.data() + text_size_ - kept_, kept_);
    return true;
  }

  const Plan& plan_;
  /// Per pattern: the first window of its walk whose first occurrence of it is not known yet.
  std::vector<Position> next_window_;
  std::array<std::size_t, PatternSet::kMaxPatterns> from_{};
  /// Per walk: the windows below decided are decided, those from end on are left to others, and
  /// the windows being decided wait in the ring, by window number modulo its size.
  std::vector<Position> decided_;
  std::vector<Position> end_;
  std::vector<std::vector<Entry>> rings_;
  ChunkResult* out_ = nullptr;
  Position next_read_ = 1;
  Position read_end_ = 0;
  /// The buffer: the last bytes of the previous span (the longest pattern less one) sit just
  /// before head_, the new span from head_ on. Never filled before a read: only bytes read count.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t head_ = 0;
  std::size_t kept_ = 0;
  Position text_base_ = 1;
  std::size_t text_size_ = 0;
};

/// The chunk job, the same on a worker and on the walks' thread: searches chunk c into out, with
/// the thread's search made on first use.
void run_chunk(const Plan& plan, std::size_t c, ChunkResult& out, std::unique_ptr<Search>& search) {
  if (!search) search = std::make_unique<Search>(plan);
  search->run(c, out);
}

/// A small pool of threads over the chunks, in the shape of zstd's: one mutex, one condition for
/// the workers (a chunk to take, or stop) and one for the walks (a chunk's result). Chunks are
/// taken in order, at most two per worker ahead of the first one the walks have not consumed;
/// each result waits in its slot of the ring until then.
class Pool {
 public:
  Pool(const Plan& plan, std::size_t workers) : plan_(plan), slots_(2 * workers) {}
  ~Pool() { stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Starts up to workers threads; one that cannot be started is no error. Returns how many run.
  std::size_t start(std::size_t workers, const PassOptions::StartHook& hook) {
    try {
      threads_.reserve(workers);
      for (std::size_t i = 0; i < workers; ++i) {
        if (hook) hook(i);
        threads_.emplace_back([this] { work(); });
      }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return threads_.size();
  }
  /// The result of chunk c, the next the walks consume, once a worker has it; null when no worker
  /// will give it (the pool stopped before one took it, or its worker could not allocate): the
  /// caller searches it itself.
  ChunkResult* result(std::size_t c) {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[c % slots_.size()];
    done_.wait(lock, [&] {
      return (slot.chunk == c && slot.state != State::Waiting) || (stopped_ && c >= next_);
    });
    return slot.chunk == c && slot.state == State::Done ? &slot.result : nullptr;
  }
  /// The walks are done with chunk c: its slot is free for a later chunk.
  void release(std::size_t c) {
    {
      const std::scoped_lock lock(mutex_);
      slots_[c % slots_.size()].state = State::Waiting;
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
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  enum class State : std::uint8_t { Waiting, Done, OutOfMemory };
  struct Slot {
    std::size_t chunk = 0;
    State state = State::Waiting;
    ChunkResult result;
  };

  void work() noexcept {
    std::unique_ptr<Search> search;
    const std::size_t chunks = plan_.borders.size() - 1;
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock,
                 [&] { return stopped_ || (next_ < chunks && next_ < consumed_ + slots_.size()); });
      if (stopped_) return;
      const std::size_t c = next_++;
      Slot& slot = slots_[c % slots_.size()];
      slot.chunk = c;
      lock.unlock();
      // A worker that cannot allocate gives the chunk back: the walks search it themselves,
      // where running out of memory is the run's to report.
      State state = State::Done;
      try {
        run_chunk(plan_, c, slot.result, search);
      } catch (const std::bad_alloc&) {
        search.reset();
        state = State::OutOfMemory;
      }
      lock.lock();
      slot.state = state;
      done_.notify_one();
    }
  }

  const Plan& plan_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  /// The first chunk no worker has taken, and the first the walks have not consumed.
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  bool stopped_ = false;
};

}  // namespace

/// The pass on the walks' thread.
class SourcePass::Impl {
 public:
  /// A walk's windows with a hit and the windows it reads on its own, from the chunks consumed,
  /// in window order, until the walk takes them: at most the hit limit of them. Once the list is
  /// closed, the walk reads the rest of its windows on its own.
  struct List {
    std::deque<Entry> items;
    bool closed = false;
  };

  void start();
  /// Takes the next chunk's result into the walks' lists.
  void consume_next();
  /// The window read and searched on its own, as the window walk did.
  std::optional<WindowHits> read_window(std::size_t walk, Position window);
  std::optional<WindowHits> next_hit(std::size_t walk, Position from, Position last);

  Plan plan;
  std::vector<List> lists;
  bool started = false;
  std::size_t next_chunk = 0;
  /// Destroyed before the plan its workers read: its destructor joins them.
  std::unique_ptr<Pool> pool;
  /// The search and the result of the chunks searched on this thread.
  std::unique_ptr<Search> search;
  ChunkResult result;
  std::vector<std::uint8_t> window;
};

void SourcePass::Impl::start() {
  started = true;
  plan.set.emplace(std::span<const ByteView>(plan.patterns));
  for (const ByteView p : plan.patterns) plan.keep = std::max(plan.keep + 1, p.size()) - 1;
  for (std::size_t w = 0; w < plan.walks.size(); ++w) {
    const WindowWalk& walk = plan.walks[w];
    if (walk.count < 1 || walk.patterns.empty()) continue;
    plan.first = plan.first == 0 ? walk.first : std::min(plan.first, walk.first);
    plan.last = std::max(plan.last, plan.window_end(w, walk.count));
  }
  if (plan.first == 0) return;
  if (!plan.mapped) plan.data = {{0, plan.last}};

  // Chunks of about equal data bytes, holes left out: the data bytes from position first on,
  // and the position of the nth of them (0-based).
  Position bytes = 0;
  for (const ByteRange& r : plan.data) {
    bytes +=
        std::max<Position>(0, std::min(r.end, plan.last) - std::max(r.start + 1, plan.first) + 1);
  }
  const auto position_of_data = [&](Position nth) {
    for (const ByteRange& r : plan.data) {
      const Position from = std::max(r.start + 1, plan.first);
      if (r.end < from) continue;
      if (nth <= r.end - from) return from + nth;
      nth -= r.end - from + 1;
    }
    return plan.last;
  };
  const PassOptions& options = plan.options;
  const bool parallel = options.workers > 1 && bytes >= options.parallel_from;
  const auto threads = static_cast<Position>(parallel ? options.workers : 1);
  auto chunks = static_cast<Position>(options.chunks);
  // At least one chunk per searching thread, at most eight, so that each reads long runs of the
  // file (four readers of 4 MiB chunks from disk took twice cat's time).
  if (chunks == 0) chunks = std::clamp(bytes / kChunkBytes, threads, kChunksPerThread * threads);
  chunks = std::clamp<Position>(chunks, 1, std::max<Position>(bytes, 1));
  plan.borders.push_back(plan.first);
  for (Position c = 1; c < chunks; ++c) {
    plan.borders.push_back(std::max(plan.borders.back(), position_of_data(bytes * c / chunks)));
  }
  plan.borders.push_back(plan.last + 1);
  const auto workers = static_cast<std::size_t>(std::min(threads, chunks));
  if (workers > 1) {
    pool = std::make_unique<Pool>(plan, workers);
    // One worker beside the walks saves nothing: the walks search the chunks themselves.
    if (pool->start(workers, options.start_hook) < 2) pool.reset();
  }
}

void SourcePass::Impl::consume_next() {
  const std::size_t c = next_chunk++;
  ChunkResult* taken = pool ? pool->result(c) : nullptr;
  if (taken == nullptr) {
    run_chunk(plan, c, result, search);
    taken = &result;
  }
  for (std::size_t w = 0; w < lists.size(); ++w) {
    List& list = lists[w];
    for (const Entry& e : (*taken)[w]) {
      if (list.closed) break;
      // The bound: the first windows with a hit in window order are kept, the rest read on
      // their own.
      if (e.until == 0 && list.items.size() >= plan.options.hit_limit) {
        list.closed = true;
        list.items.push_back({e.window, plan.walks[w].count + 1, {}});
        break;
      }
      list.items.push_back(e);
    }
  }
  if (pool) pool->release(c);
}

std::optional<WindowHits> SourcePass::Impl::read_window(std::size_t walk, Position j) {
  window.resize(static_cast<std::size_t>(plan.walks[walk].length));
  WindowHits hits{j, plan.window_start(walk, j), {}};
  plan.files->source().read_at(hits.start, window);
  std::array<Position, PatternSet::kMaxPatterns> first{};
  plan.set->find_first(window, first, plan.options.kernel);
  bool any = false;
  for (std::size_t k = 0; k < plan.patterns.size(); ++k) {
    const auto [owner, slot] = plan.owners[k];
    if (owner != walk || first[k] == 0) continue;
    hits.at[slot] = hits.start + first[k] - 1;
    any = true;
  }
  if (!any) return std::nullopt;
  return hits;
}

std::optional<WindowHits> SourcePass::Impl::next_hit(std::size_t walk, Position from,
                                                     Position last) {
  if (!started) start();
  std::deque<Entry>& items = lists[walk].items;
  if (plan.walks[walk].patterns.empty()) return std::nullopt;
  for (from = std::max<Position>(from, 1); from <= last;) {
    // What lies before from is passed over.
    while (!items.empty() &&
           (items.front().until == 0 ? items.front().window < from : items.front().until <= from)) {
      items.pop_front();
    }
    if (items.empty()) {
      if (next_chunk + 1 >= plan.borders.size()) return std::nullopt;
      // The windows before the next chunk's hold no hit.
      from = std::max(from, plan.window_from(walk, plan.borders[next_chunk]));
      if (from <= last) consume_next();
      continue;
    }
    Entry& e = items.front();
    const Position j = std::max(from, e.window);
    if (j > last) return std::nullopt;
    if (e.until == 0) {
      WindowHits hits{j, plan.window_start(walk, j), {}};
      for (std::size_t k = 0; k < e.first.size(); ++k) {
        if (e.first[k] > 0) hits.at[k] = hits.start + e.first[k] - 1;
      }
      items.pop_front();
      return hits;
    }
    // A window the pass did not see whole: read on its own.
    std::optional<WindowHits> hits = read_window(walk, j);
    from = j + 1;
    if (from < e.until) {
      e.window = from;
    } else {
      items.pop_front();
    }
    if (hits) return hits;
  }
  return std::nullopt;
}

std::optional<WindowHits> SourcePass::Walk::next_hit(Position from, Position last) {
  return pass_->next_hit(index_, from, last);
}

void SourcePass::Walk::join() {
  if (!pass_->started) pass_->start();
  if (pass_->pool) pass_->pool->stop();
}

SourcePass::SourcePass(Files& files, PassOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->plan.files = &files;
  impl_->plan.options = std::move(options);
  impl_->plan.options.span = std::max<std::size_t>(impl_->plan.options.span, 1);
}

SourcePass::~SourcePass() = default;

SourcePass::Walk SourcePass::add_walk(WindowWalk walk) {
  Plan& plan = impl_->plan;
  const std::size_t index = plan.walks.size();
  for (std::size_t slot = 0; slot < walk.patterns.size(); ++slot) {
    plan.owners.emplace_back(index, slot);
    plan.patterns.push_back(walk.patterns[slot]);
  }
  plan.walks.push_back(std::move(walk));
  impl_->lists.emplace_back();
  return {*impl_, index};
}

void SourcePass::add_data_ranges(std::vector<ByteRange> ranges) {
  impl_->plan.mapped = !ranges.empty();
  impl_->plan.data = std::move(ranges);
  std::erase_if(impl_->plan.data, [](const ByteRange& r) { return r.end <= r.start; });
}

}  // namespace romsift
