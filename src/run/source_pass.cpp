#include "run/source_pass.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "services/processors.h"

namespace romsift {

namespace {

constexpr Position kNoEnd = std::numeric_limits<Position>::max();

}  // namespace

ReadResult SourcePass::Plan::read(Files& files, Position position,
                                  std::span<std::uint8_t> buffer) const {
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

/// One sequential search over a stretch of the plan: today's pass on this thread, or a worker's
/// part. It reads from its first position to its read end in spans, searches each span for every
/// pattern, counts only occurrences that begin at or before its last start, and decides each
/// window of a walk from its first window to before its end window once it has read the window's
/// bytes (up to the read end) whole; each decided window with a hit goes to the keeper, which
/// may refuse it: the walk's later windows are then left undecided.
class SourcePass::Search {
 public:
  using Keeper = std::function<bool(std::size_t walk, const Entry& entry)>;

  Search(const Plan& plan, Files& files, Keeper keeper)
      : plan_(plan), files_(files), keeper_(std::move(keeper)), walks_(plan.walks.size()) {
    for (std::size_t w = 0; w < walks_.size(); ++w) {
      // Windows being decided at one time lie within a span and a window of each other.
      walks_[w].pending.resize((plan.span + static_cast<std::size_t>(plan.walks[w].length)) /
                                   static_cast<std::size_t>(kBlockSpan) +
                               4);
    }
    next_window_.resize(plan.patterns.size(), 1);
  }

  /// Sets the stretch: each walk's windows from first[w] to before end[w], bytes read from
  /// read_from to read_end, occurrences counted when they begin at or before last_start.
  void begin(const std::vector<Position>& first, const std::vector<Position>& end,
             Position read_from, Position read_end, Position last_start) {
    for (std::size_t w = 0; w < walks_.size(); ++w) {
      walks_[w].decided = first[w];
      walks_[w].seen_end = end[w];
      // A window the last stretch shared with this one must not keep that stretch's share.
      std::fill(walks_[w].pending.begin(), walks_[w].pending.end(), Entry{});
    }
    for (std::size_t k = 0; k < next_window_.size(); ++k) {
      next_window_[k] = first[plan_.owners[k].first];
    }
    next_read_ = read_from;
    read_end_ = read_end;
    last_start_ = last_start;
    kept_ = 0;
    ended_ = read_from < 1 || read_from > read_end ||
             std::none_of(walks_.begin(), walks_.end(),
                          [](const WalkState& w) { return w.decided < w.seen_end; });
  }

  /// Every window of walk w below this is decided.
  Position decided(std::size_t w) const noexcept { return walks_[w].decided; }
  /// Windows of walk w from here on are left to others.
  Position seen_end(std::size_t w) const noexcept { return walks_[w].seen_end; }
  /// Leaves the windows of walk w from window on undecided.
  void close(std::size_t w, Position window) noexcept {
    walks_[w].seen_end = std::min(walks_[w].seen_end, window);
  }
  /// Reads and searches the next span; false when the search has ended.
  bool advance();

 private:
  struct WalkState {
    Position decided = 1;
    Position seen_end = 0;
    /// Windows being decided, by window number modulo their count.
    std::vector<Entry> pending;
  };
  class Sink;

  /// The first position from which pattern k is looked for, or 0 when it no longer is.
  Position wanted_from(std::size_t k) const noexcept {
    const std::size_t w = plan_.owners[k].first;
    const Position j = next_window_[k];
    if (j > plan_.walks[w].count || j >= walks_[w].seen_end) return 0;
    const Position start = plan_.window_start(w, j);
    return start > last_start_ ? 0 : start;
  }
  Entry& pending(std::size_t w, Position window) {
    std::vector<Entry>& ring = walks_[w].pending;
    Entry& e = ring[static_cast<std::size_t>(window) % ring.size()];
    if (e.window != window) e = Entry{window, {}, false};
    return e;
  }
  /// Pattern k occurs at position at, the first occurrence at or after wanted_from(k).
  void found(std::size_t k, Position at);
  /// A window's bytes this search must read: to its end or the read end.
  Position window_end(std::size_t w, Position window) const noexcept {
    return std::min(plan_.window_end(w, window), read_end_);
  }
  /// Windows of walk w whose bytes end at or before position end are decided.
  void decide_through(std::size_t w, Position end);

  const Plan& plan_;
  Files& files_;
  Keeper keeper_;
  std::vector<WalkState> walks_;
  /// Per pattern: the first window of its walk whose first occurrence of it is not known yet.
  std::vector<Position> next_window_;
  Position next_read_ = 1;
  Position read_end_ = 0;
  Position last_start_ = 0;
  bool ended_ = true;
  /// The buffer: the last bytes of the previous span (the longest pattern less one) sit just
  /// before head_, the new span from head_ on (on a page boundary). Made at the first read.
  std::vector<std::uint8_t> buffer_;
  std::size_t head_ = 0;
  std::size_t kept_ = 0;
  Position text_base_ = 1;
};

/// Hands the occurrences of one span's search to the search, keeping the search's from in step.
class SourcePass::Search::Sink final : public OccurrenceSink {
 public:
  Sink(Search& search, std::span<std::size_t> from, std::size_t size)
      : search_(search), from_(from), size_(size) {}

  /// The search's from for pattern k: where the search wants it, relative to the text.
  void place(std::size_t k) noexcept {
    const Position wanted = search_.wanted_from(k);
    if (wanted == 0) {
      from_[k] = size_;
    } else {
      from_[k] = static_cast<std::size_t>(
          std::clamp<Position>(wanted - search_.text_base_, 0, static_cast<Position>(size_)));
    }
  }

  void found(std::size_t k, std::size_t at) override {
    const Position position = search_.text_base_ + static_cast<Position>(at);
    // Occurrences that begin past the last start belong to the next part.
    if (position > search_.last_start_) {
      from_[k] = size_;
      return;
    }
    search_.found(k, position);
    place(k);
  }

 private:
  Search& search_;
  std::span<std::size_t> from_;
  std::size_t size_;
};

void SourcePass::Search::found(std::size_t k, Position at) {
  const auto [w, place] = plan_.owners[k];
  const WindowWalk& walk = plan_.walks[w];
  const auto length = static_cast<Position>(plan_.patterns[k].size());
  Position j = next_window_[k];
  // The occurrence is the first in every window not decided yet that begins at or before it; it
  // counts in those it fits in wholly.
  for (; j <= walk.count && j < walks_[w].seen_end && plan_.window_start(w, j) <= at; ++j) {
    const Position start = plan_.window_start(w, j);
    if (at + length <= start + walk.length) {
      Entry& e = pending(w, j);
      e.first[place] = static_cast<std::uint16_t>(at - start + 1);
      e.any = true;
    }
  }
  next_window_[k] = j;
}

void SourcePass::Search::decide_through(std::size_t w, Position end) {
  WalkState& s = walks_[w];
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
    while (j <= walk.count && j < s.seen_end && window_end(w, j) <= end) ++j;
    decided = std::min(decided, j);
  }
  for (; s.decided < decided; ++s.decided) {
    Entry& e = s.pending[static_cast<std::size_t>(s.decided) % s.pending.size()];
    if (e.window != s.decided || !e.any) continue;
    if (!keeper_(w, e)) {
      close(w, s.decided);
      return;
    }
    e = Entry{};
  }
}

bool SourcePass::Search::advance() {
  if (ended_) return false;
  Position segment_end = kNoEnd;
  if (!plan_.searched.empty()) {
    // Holes hold no occurrence: the search jumps to the next stretch around data.
    const auto segment = std::lower_bound(plan_.searched.begin(), plan_.searched.end(), next_read_,
                                          [](const auto& s, Position p) { return s.second < p; });
    if (segment == plan_.searched.end() || segment->first > read_end_) {
      for (std::size_t w = 0; w < walks_.size(); ++w) decide_through(w, read_end_);
      ended_ = true;
      return true;
    }
    if (segment->first > next_read_) {
      // Every window that ends before the stretch is decided first: the hole holds no
      // occurrence, and a window left open across a long hole would share its place in the
      // pending ring with one the stretch's hits land in.
      for (std::size_t w = 0; w < walks_.size(); ++w) decide_through(w, segment->first - 1);
      next_read_ = segment->first;
      kept_ = 0;
    }
    segment_end = segment->second;
  }
  if (buffer_.empty()) {
    // Each span lands on a page boundary, as cat's buffer does: some processors copy from the
    // page cache several times slower into a buffer that begins just behind one.
    constexpr std::size_t kPage = 4096;
    buffer_.resize(plan_.keep + plan_.span + kPage);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer_.data() + plan_.keep);
    head_ = plan_.keep + (kPage - address % kPage) % kPage;
  }
  const auto want = static_cast<std::size_t>(
      std::min<Position>({static_cast<Position>(plan_.span), read_end_ - next_read_ + 1,
                          segment_end - next_read_ + 1}));
  const ReadResult read =
      plan_.read(files_, next_read_, std::span<std::uint8_t>(buffer_.data() + head_, want));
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
    if (read.failure) close(w, walks_[w].decided);
    open = open || walks_[w].decided < walks_[w].seen_end;
  }

  next_read_ += static_cast<Position>(want);
  ended_ = read.failure.has_value() || next_read_ > read_end_ || !open;
  if (!ended_) {
    // The bytes a pattern that begins in this span may still need from the next.
    const std::size_t kept = std::min(plan_.keep, text.size());
    std::memmove(buffer_.data() + head_ - kept, text.data() + text.size() - kept, kept);
    kept_ = kept;
  }
  return true;
}

/// What the workers and the walks share, under one mutex.
struct SourcePass::Shared {
  struct PartWalk {
    /// The part's windows with a hit (its share of each), in window order.
    std::deque<Entry> hits;
    /// Windows below decided have their share known; windows from closed on never will.
    Position decided = 1;
    Position closed = kNoEnd;
    /// The part's windows end before this one.
    Position end = 0;
  };
  struct Part {
    /// The positions where its occurrences begin, and the last one its search reads.
    Position from = 0;
    Position to = 0;
    Position read_to = 0;
    std::vector<PartWalk> walks;
    bool done = false;
  };

  std::mutex mutex;
  std::condition_variable changed;
  bool go = false;
  std::atomic<bool> stop = false;
  std::vector<Part> parts;
  /// The first part no worker has taken yet: the workers take them in order.
  std::size_t next_part = 0;
  /// Per walk: windows held in every part's hits together, at most limit.
  std::vector<std::size_t> held;
  std::size_t limit = 0;
  /// The part a walk waits on, the window it waits for and the last window it asks for.
  std::size_t waiting_part = std::numeric_limits<std::size_t>::max();
  std::size_t waiting_walk = 0;
  Position waiting_window = 0;
  Position waiting_last = 0;

  /// Whether part p, having published, lets the waiting walk go on: it is done, or it has
  /// decided past the waiting window and a window it has decided holds a hit in some part or
  /// lies past the last one asked for. A walk woken at every span, or every few hundred windows,
  /// took the processor its worker ran on and slowed that part by half; only these moments let
  /// it do more than wait again.
  [[nodiscard]] bool wakes_walk(std::size_t p) const {
    if (p != waiting_part) return false;
    const Part& part = parts[p];
    const Position decided = part.walks[waiting_walk].decided;
    if (part.done) return true;
    if (decided <= waiting_window) return false;
    if (decided > waiting_last) return true;
    return std::any_of(parts.begin(), parts.end(), [&](const Part& q) {
      const std::deque<Entry>& hits = q.walks[waiting_walk].hits;
      return !hits.empty() && hits.front().window < decided;
    });
  }

  /// Set under the mutex, so that a worker about to wait cannot miss it.
  void request_stop() {
    {
      const std::scoped_lock lock(mutex);
      stop = true;
    }
    changed.notify_all();
  }

  /// Keeps part p's share of a window with a hit. When the walk's bound is reached, a later
  /// part gives up its last window (and the rest of its part) to an earlier one, so that the
  /// first windows in window order are the ones kept.
  bool keep(std::size_t p, std::size_t w, const Entry& e) {
    const std::scoped_lock lock(mutex);
    PartWalk& own = parts[p].walks[w];
    if (e.window >= own.closed) return false;
    if (held[w] >= limit) {
      std::size_t q = parts.size() - 1;
      while (q > p && parts[q].walks[w].hits.empty()) --q;
      // A walk waiting on the part closed may have to read on its own now.
      changed.notify_all();
      if (q == p) {
        own.closed = e.window;
        return false;
      }
      PartWalk& later = parts[q].walks[w];
      later.closed = later.hits.back().window;
      later.hits.pop_back();
      --held[w];
    }
    own.hits.push_back(e);
    ++held[w];
    return true;
  }
};

/// A worker: one thread with its own search over one part.
class SourcePass::Worker {
 public:
  Worker(const Plan& plan, Files& files, Shared& shared)
      : shared_(shared), search_(plan, files, [this](std::size_t w, const Entry& e) {
          return shared_.keep(part_, w, e);
        }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  Worker(Worker&&) = delete;
  Worker& operator=(Worker&&) = delete;
  ~Worker() = default;

  void start() {
    thread_ = std::jthread([this] { run(); });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() noexcept {
    {
      std::unique_lock lock(shared_.mutex);
      shared_.changed.wait(lock, [this] { return shared_.go || shared_.stop; });
      if (!shared_.go) return;
    }
    while (take()) {
      try {
        while (!shared_.stop && search_.advance()) publish(false);
      } catch (...) {
        // Nothing raised here is the run's: the walks read what this part left undecided on
        // their own thread, where any failure is met again.
      }
      publish(true);
    }
  }
  /// Takes the next part nobody has taken and sets the search to it; false when none is left
  /// or the pass stops.
  bool take() {
    const std::scoped_lock lock(shared_.mutex);
    if (shared_.stop || shared_.next_part >= shared_.parts.size()) return false;
    part_ = shared_.next_part++;
    const Shared::Part& part = shared_.parts[part_];
    // Nobody has published for a part not taken yet: its decided is still its first window.
    std::vector<Position> first;
    std::vector<Position> end;
    for (const Shared::PartWalk& share : part.walks) {
      first.push_back(share.decided);
      end.push_back(share.end);
    }
    search_.begin(first, end, part.from, part.read_to, part.to);
    return true;
  }
  void publish(bool done) {
    bool wake = false;
    {
      const std::scoped_lock lock(shared_.mutex);
      Shared::Part& part = shared_.parts[part_];
      for (std::size_t w = 0; w < part.walks.size(); ++w) {
        part.walks[w].decided = search_.decided(w);
      }
      part.done = done;
      wake = shared_.wakes_walk(part_);
    }
    if (wake) shared_.changed.notify_all();
  }

  Shared& shared_;
  std::size_t part_ = 0;
  Search search_;
  std::jthread thread_;
};

SourcePass::SourcePass(Files& files, std::size_t span, std::size_t hit_limit, SearchKernel kernel,
                       std::size_t workers, StartHook start_hook, std::size_t parts)
    : files_(files),
      span_(std::max<std::size_t>(span, 1)),
      hit_limit_(hit_limit),
      kernel_(kernel),
      worker_count_(workers),
      part_count_(parts),
      start_hook_(std::move(start_hook)) {}

SourcePass::~SourcePass() {
  if (shared_) {
    shared_->request_stop();
    for (const std::unique_ptr<Worker>& worker : workers_) worker->join();
  }
}

SourcePass::Walk SourcePass::add_walk(WindowWalk walk) {
  const std::size_t index = walks_.size();
  WalkState& w = walks_.emplace_back();
  w.set.emplace(std::span<const ByteView>(walk.patterns));
  for (std::size_t place = 0; place < walk.patterns.size(); ++place) {
    plan_.owners.emplace_back(index, place);
    plan_.patterns.push_back(walk.patterns[place]);
  }
  plan_.walks.push_back(std::move(walk));
  return Walk(*this, index);
}

void SourcePass::add_data_ranges(std::vector<DataRange> ranges) {
  ranges_ = std::move(ranges);
}

void SourcePass::start() {
  started_ = true;
  plan_.span = span_;
  plan_.kernel = kernel_;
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
  for (const DataRange& r : ranges_) {
    if (r.length <= 0) continue;
    const Position from = r.offset + 1;
    const Position to = r.offset + r.length;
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
  if (plan_.first > 0) {
    std::size_t count = worker_count_;
    if (count == 0) {
      count = data_between(plan_.first, plan_.last) < kParallelFrom
                  ? 1
                  : std::min(kMaxWorkers, usable_processors());
    }
    if (count > 1 && start_workers(count)) return;
  }
  begin_here();
}

Position SourcePass::data_between(Position from, Position to) const noexcept {
  if (to < from) return 0;
  // Without data ranges every byte is data; with them, a source of holes alone has none.
  if (plan_.data.empty()) return plan_.searched.empty() ? to - from + 1 : 0;
  Position bytes = 0;
  for (const auto& [a, b] : plan_.data) {
    if (b >= from && a <= to) bytes += std::min(b, to) - std::max(a, from) + 1;
  }
  return bytes;
}

Position SourcePass::position_of_data(Position nth) const noexcept {
  // The position of the nth data byte (0-based) from plan_.first on.
  if (plan_.data.empty()) return plan_.first + nth;
  for (const auto& [a, b] : plan_.data) {
    if (b < plan_.first) continue;
    const Position from = std::max(a, plan_.first);
    if (nth <= b - from) return from + nth;
    nth -= b - from + 1;
  }
  return plan_.last;
}

bool SourcePass::start_workers(std::size_t count) {
  const Position bytes = data_between(plan_.first, plan_.last);
  count = static_cast<std::size_t>(std::min<Position>(static_cast<Position>(count), bytes));
  if (count < 2) return false;
  // A worker that cannot be started is no error: the pass goes on with those it has.
  try {
    shared_ = std::make_unique<Shared>();
    shared_->limit = hit_limit_;
    shared_->held.assign(plan_.walks.size(), 0);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (start_hook_) start_hook_(i);
      auto worker = std::make_unique<Worker>(plan_, files_, *shared_);
      worker->start();
      workers_.push_back(std::move(worker));
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (!shared_) return false;
  count = workers_.size();
  if (count < 2) {
    stop_workers();
    return false;
  }

  // Several parts per worker, taken in order as each finishes one, so that a worker on a
  // processor slowed by other work holds up the walks by one short part, not by a quarter of
  // the source.
  std::size_t parts = part_count_;
  if (parts == 0) {
    parts = static_cast<std::size_t>(
        std::clamp<Position>(bytes / kPartBytes, static_cast<Position>(count),
                             static_cast<Position>(count * kPartsPerWorker)));
  }
  parts = static_cast<std::size_t>(std::min<Position>(static_cast<Position>(parts), bytes));
  const std::scoped_lock lock(shared_->mutex);
  shared_->parts.resize(parts);
  const auto keep = static_cast<Position>(plan_.keep);
  const auto share = [&](std::size_t p) {
    return bytes * static_cast<Position>(p) / static_cast<Position>(parts);
  };
  for (std::size_t p = 0; p < parts; ++p) {
    Shared::Part& part = shared_->parts[p];
    part.from = p == 0 ? plan_.first : position_of_data(share(p));
    part.to = p + 1 == parts ? plan_.last : position_of_data(share(p + 1)) - 1;
    part.read_to = std::min(plan_.last, part.to + keep);
    part.walks.resize(plan_.walks.size());
    for (std::size_t w = 0; w < plan_.walks.size(); ++w) {
      const WindowWalk& walk = plan_.walks[w];
      // The windows that share bytes with the part: from decided to before end.
      const Position reach = walk.first + walk.length - 1;
      part.walks[w].decided =
          part.from <= reach ? 1 : (part.from - reach + kBlockSpan - 1) / kBlockSpan + 1;
      part.walks[w].end = part.to < walk.first
                              ? 1
                              : std::min(walk.count, (part.to - walk.first) / kBlockSpan + 1) + 1;
    }
  }
  shared_->go = true;
  shared_->changed.notify_all();
  return true;
}

void SourcePass::begin_here(std::vector<Position> first) {
  search_ = std::make_unique<Search>(plan_, files_, [this](std::size_t w, const Entry& e) {
    std::deque<Entry>& hits = walks_[w].hits;
    if (hits.size() >= hit_limit_) return false;
    hits.push_back(e);
    return true;
  });
  if (first.empty()) first.assign(plan_.walks.size(), 1);
  std::vector<Position> end(plan_.walks.size());
  Position read_from = 0;
  for (std::size_t w = 0; w < plan_.walks.size(); ++w) {
    const WindowWalk& walk = plan_.walks[w];
    end[w] = walk.count + 1;
    if (first[w] > walk.count || walk.patterns.empty()) continue;
    const Position start = plan_.window_start(w, first[w]);
    read_from = read_from == 0 ? start : std::min(read_from, start);
  }
  search_->begin(first, end, read_from, plan_.last, plan_.last);
}

Position SourcePass::skip(std::size_t w, Position window) {
  // The first window from window on that some part holds a hit for or has not decided: every
  // window before it is decided and holds none.
  Position next = kNoEnd;
  for (Shared::Part& part : shared_->parts) {
    Shared::PartWalk& share = part.walks[w];
    while (!share.hits.empty() && share.hits.front().window < window) {
      share.hits.pop_front();
      --shared_->held[w];
    }
    if (!share.hits.empty()) next = std::min(next, share.hits.front().window);
    const Position undecided = std::max(window, std::min(share.decided, share.closed));
    if (undecided < share.end) next = std::min(next, undecided);
  }
  return std::max(window, next);
}

SourcePass::Merge SourcePass::merge(std::size_t w, Position window, Entry& out) {
  const Position start = plan_.window_start(w, window);
  const Position end = plan_.window_end(w, window);
  for (Shared::Part& part : shared_->parts) {
    if (part.to < start || part.from > end) continue;
    const Shared::PartWalk& share = part.walks[w];
    if (window >= share.decided || window >= share.closed) {
      blocking_ = static_cast<std::size_t>(&part - shared_->parts.data());
      return part.done || window >= share.closed ? Merge::Stuck : Merge::Wait;
    }
  }
  out = Entry{window, {}, false};
  for (Shared::Part& part : shared_->parts) {
    std::deque<Entry>& hits = part.walks[w].hits;
    while (!hits.empty() && hits.front().window < window) {
      hits.pop_front();
      --shared_->held[w];
    }
    if (part.to < start || part.from > end) continue;
    if (hits.empty() || hits.front().window != window) continue;
    // Occurrences in an earlier part come first.
    const Entry& share = hits.front();
    for (std::size_t k = 0; k < share.first.size(); ++k) {
      if (out.first[k] == 0) out.first[k] = share.first[k];
    }
    out.any = true;
    hits.pop_front();
    --shared_->held[w];
  }
  return out.any ? Merge::Hit : Merge::Empty;
}

void SourcePass::stop_workers() {
  if (!shared_) return;
  shared_->request_stop();
  for (const std::unique_ptr<Worker>& worker : workers_) worker->join();
  std::vector<Position> first(plan_.walks.size());
  if (!shared_->parts.empty()) {
    // The windows the workers decided stay; the search on this thread goes on from the first
    // one they did not.
    for (std::size_t w = 0; w < plan_.walks.size(); ++w) {
      WalkState& ws = walks_[w];
      for (; ws.merged <= plan_.walks[w].count; ++ws.merged) {
        const Position next = skip(w, ws.merged);
        if (next > ws.merged) {
          ws.merged = std::min(next, plan_.walks[w].count + 1) - 1;
          continue;
        }
        Entry e;
        const Merge m = merge(w, ws.merged, e);
        if (m == Merge::Stuck || m == Merge::Wait) break;
        if (m == Merge::Hit) ws.hits.push_back(e);
      }
      first[w] = ws.merged;
    }
  }
  const bool used = !shared_->parts.empty();
  workers_.clear();
  shared_.reset();
  if (used) begin_here(std::move(first));
}

void SourcePass::join() {
  if (!started_) start();
  stop_workers();
}

std::optional<WindowHits> SourcePass::read_window(std::size_t walk, Position window) {
  const WindowWalk& w = plan_.walks[walk];
  window_.resize(static_cast<std::size_t>(w.length));
  files_.source().read_at(plan_.window_start(walk, window), window_);
  WindowHits hits;
  hits.window = window;
  walks_[walk].set->find_first(window_, hits.first, kernel_);
  if (std::all_of(hits.first.begin(), hits.first.end(), [](Position p) { return p == 0; })) {
    return std::nullopt;
  }
  return hits;
}

namespace {

/// A decided window's first occurrences as the walks take them.
template <typename Entry>
WindowHits hits_of(const Entry& e) {
  WindowHits hits;
  hits.window = e.window;
  std::copy(e.first.begin(), e.first.end(), hits.first.begin());
  return hits;
}

}  // namespace

std::optional<WindowHits> SourcePass::next_hit(std::size_t walk, Position from, Position last) {
  if (!started_) start();
  WalkState& w = walks_[walk];
  from = std::max<Position>(from, 1);
  if (shared_) {
    std::unique_lock lock(shared_->mutex);
    while (true) {
      const Position j = std::max(from, w.merged);
      if (j > last) {
        if (last < plan_.walks[walk].count) return std::nullopt;
        // The walk is done; once every walk is, the workers are no longer needed.
        w.walked = true;
        if (!std::all_of(walks_.begin(), walks_.end(), [](const WalkState& s) { return s.walked; }))
          return std::nullopt;
        break;
      }
      if (j > plan_.walks[walk].count) break;
      if (const Position next = skip(walk, j); next > j) {
        w.merged = std::min({next, last + 1, plan_.walks[walk].count + 1});
        continue;
      }
      Entry e;
      const Merge m = merge(walk, j, e);
      if (m == Merge::Wait) {
        shared_->waiting_part = blocking_;
        shared_->waiting_walk = walk;
        shared_->waiting_window = j;
        shared_->waiting_last = last;
        shared_->changed.wait(lock);
        shared_->waiting_part = std::numeric_limits<std::size_t>::max();
        continue;
      }
      if (m == Merge::Stuck) break;
      w.merged = j + 1;
      if (m == Merge::Hit) return hits_of(e);
    }
    lock.unlock();
    stop_workers();
  }
  Search& s = *search_;
  while (true) {
    while (!w.hits.empty() && w.hits.front().window < from) w.hits.pop_front();
    if (!w.hits.empty()) {
      const Entry e = w.hits.front();
      if (e.window > last) return std::nullopt;
      w.hits.pop_front();
      return hits_of(e);
    }
    // Every window below decided that held a hit has been taken.
    from = std::max(from, s.decided(walk));
    if (from > last) return std::nullopt;
    if (from >= s.seen_end(walk)) {
      for (; from <= last; ++from) {
        if (std::optional<WindowHits> hits = read_window(walk, from)) return hits;
      }
      return std::nullopt;
    }
    if (!s.advance()) s.close(walk, s.decided(walk));
  }
}

}  // namespace romsift
