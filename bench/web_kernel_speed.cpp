// The pass's search alone on each kernel this build has, over a file read whole into memory: the
// six patterns of the generic and typed walks, in spans of 128 KiB as the pass searches them, in
// bytes of source per second (the median of seven rounds). Built for Node.js by the web build
// (-DROMSIFT_WEB_KERNEL_TESTS=ON), where Google Benchmark is not:
//   node build/web/romsift-kernel-speed.js FILE
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/byte_search.h"
#include "generic/locator.h"
#include "typed/window_search.h"

namespace {

using romsift::ByteView;
using romsift::SearchKernel;

struct Count final : romsift::OccurrenceSink {
  std::size_t found_count = 0;
  void found(std::size_t /*k*/, std::size_t /*at*/) override { ++found_count; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: romsift-kernel-speed FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  std::vector<ByteView> patterns{ByteView(romsift::kTypicalString)};
  for (const ByteView p : romsift::typed_window_patterns()) patterns.push_back(p);
  const romsift::PatternSet set(patterns);
  constexpr std::size_t kSpan = std::size_t{128} << 10;
  for (const SearchKernel kernel :
       {SearchKernel::Scalar, SearchKernel::Sse2, SearchKernel::Avx2, SearchKernel::Simd128}) {
    if (!romsift::search_kernel_available(kernel)) continue;
    std::vector<double> seconds;
    Count count;
    for (int round = 0; round < 7; ++round) {
      const auto started = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < bytes.size(); at += kSpan) {
        std::array<std::size_t, romsift::PatternSet::kMaxPatterns> from{};
        const std::size_t length = std::min(kSpan + 64, bytes.size() - at);
        set.find_each(ByteView(bytes.data() + at, length),
                      std::span<std::size_t>(from.data(), patterns.size()), count, kernel);
      }
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-8s %6.2f GB/s (%zu occurrences a round)\n", romsift::search_kernel_name(kernel),
                static_cast<double>(bytes.size()) / seconds[seconds.size() / 2] / 1e9,
                count.found_count / seconds.size());
  }
  return 0;
}
