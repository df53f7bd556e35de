#pragma once

#include <string_view>

#include "services/services.h"

namespace romsift {

/// The error report with its usage text and credits hint, then one line on standard error with
/// the number, its standard text and cause ("romsift: error 53 (File not found): ..."), unless
/// the cause is empty; ends the program with the number as exit status. Needs no memory.
[[noreturn]] void report_error(Services& io, int number, std::string_view cause);

}  // namespace romsift
