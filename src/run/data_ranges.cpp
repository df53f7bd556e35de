#include "run/data_ranges.h"

namespace romsift {

std::vector<ByteRange> source_data_ranges(const SourceFile& source, std::size_t limit) {
  const Position length = source.file_length();
  std::vector<ByteRange> ranges;
  for (Offset at = 0; at < length;) {
    const std::optional<ByteRange> data = source.next_data(at);
    if (!data) break;
    if (ranges.size() + 1 == limit) {
      ranges.push_back({data->start, length});
      break;
    }
    ranges.push_back(*data);
    at = data->end;
  }
  // A source of holes alone: one empty range, so that the pass reads nothing.
  if (ranges.empty() && length > 0) ranges.push_back({0, 0});
  // One range over the whole source is no map at all.
  if (ranges.size() == 1 && ranges.front().start == 0 && ranges.front().end == length) {
    ranges.clear();
  }
  return ranges;
}

}  // namespace romsift
