#pragma once

#include <string_view>

#include "services/services.h"

namespace romsift {

/// The whole program over the given services: start-up, the searches in their order, and the
/// verdict. Returns the exit status: 0, the error number after the error report, or 55 when
/// standard output is the source file and nothing was done.
int run_program(std::string_view raw_tail, Services& io);

}  // namespace romsift
