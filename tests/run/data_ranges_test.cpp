#include "run/data_ranges.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "services/files.h"
#include "support/memory_file_system.h"

namespace romsift::testing {
namespace {

/// Each range as its offset and length.
std::vector<std::pair<Position, Position>> pairs(const std::vector<ByteRange>& ranges) {
  std::vector<std::pair<Position, Position>> out;
  out.reserve(ranges.size());
  for (const ByteRange& r : ranges) out.emplace_back(r.start, r.end - r.start);
  return out;
}

TEST(SourceDataRanges, TheMapOfASparseSourceUpToItsLength) {
  constexpr Offset kLength = 100000;
  const struct {
    const char* name;
    std::optional<std::vector<ByteRange>> map;  // none: the host keeps no map
    std::size_t limit;
    /// Each as its offset and length.
    std::vector<std::pair<Position, Position>> ranges;
  } cases[] = {
      {"no map", std::nullopt, 4096, {}},
      {"one range over everything", std::vector<ByteRange>{{0, kLength}}, 4096, {}},
      {"holes alone", std::vector<ByteRange>{}, 4096, {{0, 0}}},
      {"two ranges",
       std::vector<ByteRange>{{100, 200}, {5000, 9000}},
       4096,
       {{100, 100}, {5000, 4000}}},
      {"a range past the end is cut",
       std::vector<ByteRange>{{90000, 200000}},
       4096,
       {{90000, 10000}}},
      {"past the limit the rest is data",
       std::vector<ByteRange>{{10, 20}, {30, 40}, {50, 60}, {70, 80}},
       3,
       {{10, 10}, {30, 10}, {50, kLength - 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.add_file("fw.exe", std::vector<std::uint8_t>(static_cast<std::size_t>(kLength), 1));
    if (c.map) fs.set_data_ranges("fw.exe", *c.map);
    Files files(fs);
    files.open_source("fw.exe");
    EXPECT_EQ(pairs(source_data_ranges(files.source(), c.limit)), c.ranges);
  }
}

}  // namespace
}  // namespace romsift::testing
