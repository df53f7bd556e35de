#pragma once

#include <cstdint>
#include <string>

#include "services/services.h"

namespace romsift {

/// The closing verdict of a run that walked every window; ends the program with status 0 when
/// pieces were saved, 1 when none was.
[[noreturn]] void report_outcome(Services& io, std::int64_t pieces_saved,
                                 std::int64_t typical_count, const std::string& exefile);

}  // namespace romsift
