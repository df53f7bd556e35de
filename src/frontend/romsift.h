#pragma once

#include <string>
#include <string_view>

#include "services/services.h"

namespace romsift {

/// The command tail as typed: leading spaces skipped, cut before the first CR or 00; every other
/// byte, trailing spaces included, kept. Files are opened under names cut from it.
std::string typed_command_tail(std::string_view raw);

/// The command tail as the program reads it: the typed tail with a-z upper-cased. Messages show
/// names cut from it.
std::string read_command_tail(std::string_view raw);

/// The whole program over the given services: start-up, the searches in their order, and the
/// verdict. Returns the exit status (0, or the error number after the error report).
int run(std::string_view raw_tail, Services& io);

/// The credits screen; ends the program.
[[noreturn]] void show_credits(Services& io);

/// The error report with its usage text and credits hint; ends the program with the number as
/// exit status.
[[noreturn]] void report_error(Services& io, int number);

/// The closing verdict of a run that walked every window; ends the program.
[[noreturn]] void report_outcome(Services& io, std::int64_t pieces_saved,
                                 std::int64_t typical_count, const std::string& exefile);

}  // namespace romsift
