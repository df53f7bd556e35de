#pragma once

#include <span>
#include <string_view>

#include "services/console.h"
#include "services/files.h"

namespace romsift {

/// Thrown by end_program and caught only by run_program(): the program has ended with this status.
struct ProgramEnd {
  int status;
};

/// The console and the two files: the program's whole contact with its surroundings.
struct Services {
  Console& console;
  Files& files;
};

/// The exit statuses of a run that reached its verdict; a failure ends with its error number.
/// 0: the verdict does not warn (or a screen of its own was shown).
inline constexpr int kStatusDone = 0;
/// 1: nothing was found, so nothing was written: an older file of that name is no result.
inline constexpr int kStatusNothingWritten = 1;
/// 2: a file was written, but the verdict warns not to flash it.
inline constexpr int kStatusDoNotFlash = 2;

/// Closes every open file, leaves the console's attributes reset, writes the parts of
/// standard_error_line (if any) as one line to standard error, and ends the program with status.
/// Does not return.
[[noreturn]] inline void end_program(Services& io, int status = kStatusDone,
                                     std::span<const std::string_view> standard_error_line = {}) {
  io.files.close_all();
  io.console.finish();
  // Behind the console's reset, so that a terminal shows it in its own colours.
  if (!standard_error_line.empty()) io.files.write_standard_error_parts(standard_error_line);
  throw ProgramEnd{status};
}

}  // namespace romsift
