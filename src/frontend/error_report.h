#pragma once

#include "services/services.h"

namespace romsift {

/// The error report with its usage text and credits hint; ends the program with the number as
/// exit status.
[[noreturn]] void report_error(Services& io, int number);

}  // namespace romsift
