// The searches on each data profile, in bytes of source per second: the pass's search of 128 KiB
// spans for all six patterns, and the window searches (one pass over each window) against a
// straightforward search of each pattern on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "benq/marker.h"
#include "common/byte_search.h"
#include "generic/locator.h"
#include "profiles.h"
#include "support/typed_hits_reference.h"
#include "typed/signatures.h"
#include "typed/typed_scan.h"

namespace romsift::bench {
namespace {

// Distance between the starts of neighbouring windows; a window longer than this overlaps the next
// one.
constexpr std::size_t kSpan = 20000;
// 384 KiB: the windows stay in the L2 cache, as the program's freshly read window does.
constexpr std::size_t kSource = std::size_t{384} << 10;

const std::vector<std::uint8_t>& source(Profile profile) {
  // Built once, on the first call, which the benchmarks make before their timed loop. The entries
  // must stand in the order of the enumerators, because the profile's value is the index below.
  static const std::vector<std::uint8_t> sources[3] = {
      profile_bytes(Profile::FlasherLike, kSource + 64),
      profile_bytes(Profile::Random, kSource + 64), profile_bytes(Profile::AllZero, kSource + 64)};
  return sources[static_cast<int>(profile)];
}

// Shared by the two typed baselines and, with the typical string put in front, by the pass search.
std::vector<ByteView> typed_patterns() {
  std::vector<ByteView> all;
  for (const SignatureSet& s : kSignatureTable) all.push_back(s.locator);
  all.push_back(kBenqMarker);
  return all;
}

/// Runs search over every window of the profile's source; counts the bytes the windows advance.
template <typename Search>
void over_windows(benchmark::State& state, Profile profile, std::size_t window, Search search) {
  const std::vector<std::uint8_t>& bytes = source(profile);
  // The window must not be longer than the source, or the unsigned subtraction wraps. Rounding
  // down keeps the last window inside: a window of 33280 bytes leaves 360000, which gives 18
  // windows, the last ending at 373280.
  const std::size_t windows = (bytes.size() - window) / kSpan;
  for (auto _ : state) {
    for (std::size_t i = 0; i < windows; ++i) {
      search(ByteView(bytes.data() + i * kSpan, window));
    }
  }
  // Counting kSpan rather than the window length means overlapping bytes are not counted twice, so
  // the rates stay comparable with those of the pass search.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(windows * kSpan));
}

void typed_kernel(benchmark::State& state, Profile profile, SearchKernel kernel) {
  // All kernels are registered on every machine, so support is tested here, before the kernel is
  // first called. An unsupported one reports an error and the other benchmarks still run.
  if (!search_kernel_available(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  over_windows(state, profile, static_cast<std::size_t>(kTypedWindow),
               [&](ByteView w) { benchmark::DoNotOptimize(testing::find_typed_hits(w, kernel)); });
}

void typed_memmem(benchmark::State& state, Profile profile) {
  const std::vector<ByteView> patterns = typed_patterns();
  over_windows(state, profile, static_cast<std::size_t>(kTypedWindow), [&](ByteView w) {
    // Each pattern costs its own walk over the window. As the sources hold none of them, no search
    // ends early, and DoNotOptimize keeps the compiler from dropping the unused results.
    for (const ByteView p : patterns) {
      benchmark::DoNotOptimize(memmem(w.data(), w.size(), p.data(), p.size()));
    }
  });
}

void typed_std_search(benchmark::State& state, Profile profile) {
  const std::vector<ByteView> patterns = typed_patterns();
  over_windows(state, profile, static_cast<std::size_t>(kTypedWindow), [&](ByteView w) {
    for (const ByteView p : patterns) {
      // Same work as typed_memmem, but through the generic iterator algorithm instead of the C
      // library's routine.
      benchmark::DoNotOptimize(std::search(w.begin(), w.end(), p.begin(), p.end()));
    }
  });
}

void generic_kernel(benchmark::State& state, Profile profile, SearchKernel kernel) {
  if (!search_kernel_available(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  const ByteView typical(kTypicalString);
  over_windows(state, profile, static_cast<std::size_t>(kGenericWindow),
               [&](ByteView w) { benchmark::DoNotOptimize(find_text(w, typical, kernel)); });
}

void generic_memmem(benchmark::State& state, Profile profile) {
  const ByteView typical(kTypicalString);
  over_windows(state, profile, static_cast<std::size_t>(kGenericWindow), [&](ByteView w) {
    // With a single pattern one call does the whole job, so this compares directly with find_text
    // on the same windows.
    benchmark::DoNotOptimize(memmem(w.data(), w.size(), typical.data(), typical.size()));
  });
}

/// A sink for sources that hold no pattern: nothing arrives.
struct NoSink final : OccurrenceSink {
  void found(std::size_t, std::size_t) override {}
};

/// The pass's search: the source in 128 KiB spans, all six patterns of both scans at once.
void pass_kernel(benchmark::State& state, Profile profile, SearchKernel kernel) {
  if (!search_kernel_available(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  std::vector<ByteView> patterns = typed_patterns();
  patterns.insert(patterns.begin(), ByteView(kTypicalString));
  // Built outside the timed loop, so the cost of preparing the set is not measured.
  const PatternSet set(patterns);
  const std::vector<std::uint8_t>& bytes = source(profile);
  constexpr std::size_t kPassSpan = 131072;
  // The spans do not overlap: 393280 bytes give 3 spans, and the last 64 bytes are not read.
  const std::size_t spans = bytes.size() / kPassSpan;
  NoSink sink;
  for (auto _ : state) {
    for (std::size_t i = 0; i < spans; ++i) {
      // Needs one entry for each pattern in the set, so its size must change along with the
      // pattern list. It is made afresh so that each span starts from zeros.
      std::array<std::size_t, 6> from{};
      set.find_each(ByteView(bytes.data() + i * kPassSpan, kPassSpan), from, sink, kernel);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(spans * kPassSpan));
}

// The initializer runs before main, which is what gets the benchmarks registered in time; the
// value itself has no use. Each profile adds 12 entries, 36 in all, under names such as
// "typed/random/memmem_each", so a filter can pick a search, a profile or a method. The arguments
// after the function are handed to it behind the state.
const int registered = [] {
  for (Profile profile : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    const std::string name = profile_name(profile);
    for (SearchKernel kernel : {SearchKernel::Avx2, SearchKernel::Sse2, SearchKernel::Scalar}) {
      benchmark::RegisterBenchmark(
          ("pass/" + name + "/find_each_" + search_kernel_name(kernel)).c_str(), pass_kernel,
          profile, kernel);
    }
    for (SearchKernel kernel : {SearchKernel::Avx2, SearchKernel::Sse2, SearchKernel::Scalar}) {
      benchmark::RegisterBenchmark(
          ("typed/" + name + "/one_pass_" + search_kernel_name(kernel)).c_str(), typed_kernel,
          profile, kernel);
    }
    benchmark::RegisterBenchmark(("typed/" + name + "/memmem_each").c_str(), typed_memmem, profile);
    benchmark::RegisterBenchmark(("typed/" + name + "/std_search_each").c_str(), typed_std_search,
                                 profile);
    for (SearchKernel kernel : {SearchKernel::Avx2, SearchKernel::Sse2, SearchKernel::Scalar}) {
      benchmark::RegisterBenchmark(
          ("generic/" + name + "/find_text_" + search_kernel_name(kernel)).c_str(), generic_kernel,
          profile, kernel);
    }
    benchmark::RegisterBenchmark(("generic/" + name + "/memmem").c_str(), generic_memmem, profile);
  }
  return 0;
}();

}  // namespace
}  // namespace romsift::bench

// Supplies main, which reads the library's command-line flags and runs the entries registered
// above.
BENCHMARK_MAIN();
