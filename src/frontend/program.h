#pragma once

#include <string_view>

#include "services/services.h"

namespace romsift {

/// The whole program over the given services: start-up, the searches in their order, and the
/// verdict. Returns the exit status: 0, the error number after the error report (7 when memory
/// ran out after the banner), 55 when standard output or standard error is the source or an
/// existing file the run could write and nothing was done, or 7 when memory ran out before the
/// banner and nothing was written.
int run_program(std::string_view raw_tail, Services& io);

}  // namespace romsift
