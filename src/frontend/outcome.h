#pragma once

#include <cstdint>
#include <string>

#include "run/run_outcome.h"
#include "services/services.h"

namespace romsift {

/// The closing verdict of a run that walked every window: the pieces saved with their count, or
/// nothing found with the typical-string count. The run ends on it.
RunOutcome report_outcome(Services& io, std::int64_t pieces_saved, std::int64_t typical_count,
                          const std::string& exefile);

}  // namespace romsift
