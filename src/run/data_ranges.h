#pragma once

#include <cstddef>
#include <vector>

#include "run/source_pass.h"
#include "services/files.h"

namespace romsift {

/// The source's data ranges up to its length at start-up, from the host's map of a sparse file's
/// holes, for SourcePass::add_data_ranges: none when the whole source is data, one empty range
/// when it holds no data at all. Past limit ranges the rest of the source counts as data, which
/// bounds the memory the map takes.
std::vector<ByteRange> source_data_ranges(const SourceFile& source, std::size_t limit = 4096);

}  // namespace romsift
