#include "run/source_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace romsift {

/// Hands the occurrences of one span's search to the pass, keeping the search's from in step.
class SourcePass::Sink final : public OccurrenceSink {
 public:
  Sink(SourcePass& pass, std::span<std::size_t> from, std::size_t size)
      : pass_(pass), from_(from), size_(size) {}

  /// The search's from for pattern k: where the pass wants it, relative to the text.
  void place(std::size_t k) noexcept {
    const Position wanted = pass_.wanted_from(k);
    if (wanted == 0) {
      from_[k] = size_;
    } else {
      from_[k] = static_cast<std::size_t>(
          std::clamp<Position>(wanted - pass_.text_base_, 0, static_cast<Position>(size_)));
    }
  }

  void found(std::size_t k, std::size_t at) override {
    pass_.found(k, pass_.text_base_ + static_cast<Position>(at));
    place(k);
  }

 private:
  SourcePass& pass_;
  std::span<std::size_t> from_;
  std::size_t size_;
};

SourcePass::SourcePass(Files& files, std::size_t span, std::size_t hit_limit, SearchKernel kernel)
    : files_(files),
      span_(std::max<std::size_t>(span, 1)),
      hit_limit_(hit_limit),
      kernel_(kernel) {}

SourcePass::Walk SourcePass::add_walk(WindowWalk walk) {
  const std::size_t index = walks_.size();
  WalkState& w = walks_.emplace_back();
  w.walk = std::move(walk);
  w.seen_end = w.walk.count + 1;
  w.set.emplace(std::span<const ByteView>(w.walk.patterns));
  for (std::size_t place = 0; place < w.walk.patterns.size(); ++place) {
    w.patterns.push_back(patterns_.size());
    patterns_.push_back({index, place, static_cast<Position>(w.walk.patterns[place].size()), 1});
    all_patterns_.push_back(w.walk.patterns[place]);
  }
  return Walk(*this, index);
}

void SourcePass::start() {
  started_ = true;
  set_.emplace(std::span<const ByteView>(all_patterns_));
  Position longest = 1;
  for (const ByteView p : all_patterns_)
    longest = std::max(longest, static_cast<Position>(p.size()));
  keep_ = static_cast<std::size_t>(longest - 1);
  next_read_ = 0;
  for (WalkState& w : walks_) {
    // Windows being decided at one time lie within a span and a window of each other.
    w.pending.resize((span_ + static_cast<std::size_t>(w.walk.length)) /
                         static_cast<std::size_t>(kBlockSpan) +
                     4);
    if (w.walk.count < 1 || w.walk.patterns.empty()) continue;
    next_read_ = next_read_ == 0 ? w.walk.first : std::min(next_read_, w.walk.first);
    data_end_ = std::max(data_end_, window_start(w, w.walk.count) + w.walk.length - 1);
  }
  ended_ = next_read_ == 0;
  if (!ended_) {
    // Each span lands on a page boundary, as cat's buffer does: some processors copy from the
    // page cache several times slower into a buffer that begins just behind one.
    constexpr std::size_t kPage = 4096;
    buffer_.resize(keep_ + span_ + kPage);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer_.data() + keep_);
    head_ = keep_ + (kPage - address % kPage) % kPage;
  }
}

Position SourcePass::wanted_from(std::size_t k) const noexcept {
  const PatternState& p = patterns_[k];
  const WalkState& w = walks_[p.walk];
  if (p.next_window > w.walk.count || p.next_window >= w.seen_end) return 0;
  return window_start(w, p.next_window);
}

SourcePass::Entry& SourcePass::pending(WalkState& w, Position window) {
  Entry& e = w.pending[static_cast<std::size_t>(window) % w.pending.size()];
  if (e.window != window) e = Entry{window, {}, false};
  return e;
}

void SourcePass::found(std::size_t k, Position at) {
  PatternState& p = patterns_[k];
  WalkState& w = walks_[p.walk];
  Position j = p.next_window;
  // The occurrence is the first in every window not decided yet that begins at or before it; it
  // counts in those it fits in wholly.
  for (; j <= w.walk.count && j < w.seen_end && window_start(w, j) <= at; ++j) {
    const Position start = window_start(w, j);
    if (at + p.length <= start + w.walk.length) {
      Entry& e = pending(w, j);
      e.first[p.place] = static_cast<std::uint16_t>(at - start + 1);
      e.any = true;
    }
  }
  p.next_window = j;
}

void SourcePass::close_walk(WalkState& w, Position from_window) noexcept {
  w.seen_end = std::min(w.seen_end, from_window);
}

void SourcePass::decide_through(WalkState& w, Position end) {
  // Only a window read whole counts: the window walk read each whole, so a window whose end the
  // pass did not get (a failure) is left to its own read, even if its hits are known.
  const Position whole = end < w.walk.first + w.walk.length - 1
                             ? 1
                             : (end - (w.walk.first + w.walk.length - 1)) / kBlockSpan + 2;
  Position decided = std::min(w.seen_end, whole);
  for (const std::size_t k : w.patterns) {
    PatternState& p = patterns_[k];
    // A window the search has seen whole without an occurrence of the pattern holds none.
    while (p.next_window <= w.walk.count && p.next_window < w.seen_end &&
           window_start(w, p.next_window) + w.walk.length - 1 <= end) {
      ++p.next_window;
    }
    decided = std::min(decided, p.next_window);
  }
  for (; w.decided < decided; ++w.decided) {
    Entry& e = w.pending[static_cast<std::size_t>(w.decided) % w.pending.size()];
    if (e.window != w.decided || !e.any) continue;
    if (w.hits.size() >= hit_limit_) {
      close_walk(w, w.decided);
      return;
    }
    w.hits.push_back(e);
    e = Entry{};
  }
}

bool SourcePass::advance() {
  if (!started_) start();
  if (ended_) return false;
  const auto want = static_cast<std::size_t>(
      std::min<Position>(static_cast<Position>(span_), data_end_ - next_read_ + 1));
  const ReadResult read = files_.source().try_read_at(
      next_read_, std::span<std::uint8_t>(buffer_.data() + head_, want));
  const std::size_t valid = read.failure ? read.got : want;
  text_base_ = next_read_ - static_cast<Position>(kept_);
  const ByteView text(buffer_.data() + head_ - kept_, kept_ + valid);

  std::array<std::size_t, PatternSet::kMaxPatterns> from{};
  Sink sink(*this, std::span<std::size_t>(from.data(), all_patterns_.size()), text.size());
  for (std::size_t k = 0; k < all_patterns_.size(); ++k) sink.place(k);
  set_->find_each(text, std::span<std::size_t>(from.data(), all_patterns_.size()), sink, kernel_);
  const Position text_end = text_base_ + static_cast<Position>(text.size()) - 1;
  bool open = false;
  for (WalkState& w : walks_) {
    decide_through(w, text_end);
    if (read.failure) close_walk(w, w.decided);
    open = open || w.decided < w.seen_end;
  }

  next_read_ += static_cast<Position>(want);
  ended_ = read.failure.has_value() || next_read_ > data_end_ || !open;
  if (!ended_) {
    // The bytes a pattern that begins in this span may still need from the next.
    const std::size_t kept = std::min(keep_, text.size());
    std::memmove(buffer_.data() + head_ - kept, text.data() + text.size() - kept, kept);
    kept_ = kept;
  }
  return true;
}

std::optional<WindowHits> SourcePass::read_window(WalkState& w, Position window) {
  window_.resize(static_cast<std::size_t>(w.walk.length));
  files_.source().read_at(window_start(w, window), window_);
  WindowHits hits;
  hits.window = window;
  w.set->find_first(window_, hits.first, kernel_);
  if (std::all_of(hits.first.begin(), hits.first.end(), [](Position p) { return p == 0; })) {
    return std::nullopt;
  }
  return hits;
}

std::optional<WindowHits> SourcePass::next_hit(std::size_t walk, Position from, Position last) {
  if (!started_) start();
  WalkState& w = walks_[walk];
  from = std::max<Position>(from, 1);
  while (true) {
    while (!w.hits.empty() && w.hits.front().window < from) w.hits.pop_front();
    if (!w.hits.empty()) {
      const Entry e = w.hits.front();
      if (e.window > last) return std::nullopt;
      w.hits.pop_front();
      WindowHits hits;
      hits.window = e.window;
      std::copy(e.first.begin(), e.first.end(), hits.first.begin());
      return hits;
    }
    // Every window below decided that held a hit has been taken.
    from = std::max(from, w.decided);
    if (from > last) return std::nullopt;
    if (from >= w.seen_end) {
      for (; from <= last; ++from) {
        if (std::optional<WindowHits> hits = read_window(w, from)) return hits;
      }
      return std::nullopt;
    }
    if (!advance()) close_walk(w, w.decided);
  }
}

}  // namespace romsift
